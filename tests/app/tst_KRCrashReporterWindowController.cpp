/*
 * Checks the crash-reporter window against a local test HTTP server that stands in for the hosting
 * API. Each test gets a fresh reports folder, a reporter over it, and defaults pointed at the
 * server. It then writes pending report files and builds controllers, with or without run-log
 * paths. Some tests call buildCrashReport directly and inspect the zip entries. Others run the
 * window modally, click its buttons from inside the modal loop, and check three things afterwards:
 * which report files remain, what shouldOfferAtStart and reportsToOfferAtStart answer, and what
 * the last crashReport request carried. The shared keptCrashReport default links tests, so it is
 * cleared in SetUp and at the end of tests that set it.
 */
#include "KRAppTestSupport.h"

#include <app/KRCrashReporterWindowController.h>
#include <core/KRDataExtensions.h>
#include <platform/crash/KRCrashReporter.h>
#include <platform/foundation/KRUserDefaults.h>

#include <KRTestSupport.h>
#include <KRWidgetTestSupport.h>

#include <QDialog>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class KRCrashReporterWindowTest : public ::testing::Test
{
protected:
    // keptCrashReport lives in the shared defaults singleton, so a value left by an earlier test
    // would otherwise make shouldOfferAtStart answer false here; the server must be running before
    // pointDefaultsAt directs the API address at it.
    void SetUp() override
    {
        KRUserDefaults::sharedInstance().removeObject(QStringLiteral("keptCrashReport"));
        folder = KRTest::makeTempDir(QStringLiteral("reports"));
        reporter = std::make_unique<KRCrashReporter>(folder);
        ASSERT_TRUE(server.start());
        server.installHostingAPI();
        KRAppTest::pointDefaultsAt(server);
    }
    // Writes only the reporter's single default pending path; tests that need several pending
    // reports write the extra files into folder by hand.
    void writePendingReport(const QByteArray &bytes) { KRTest::writeFile(reporter->pendingReportPath(), bytes); }
    // The controller with the given log files (empty: none).
    std::unique_ptr<KRCrashReporterWindowController> makeWindow(const QString &current = {}, const QString &previous = {})
    {
        auto window = std::make_unique<KRCrashReporterWindowController>(*reporter);
        window->setRunLogFiles(current, previous);
        return window;
    }
    // Shows the window modally, lets `act` run inside the modal loop, returns once it closed.
    void runModal(KRCrashReporterWindowController &window, const std::function<void()> &act)
    {
        // A zero-delay timer fires only once window.runModal() below has started its event loop,
        // so act clicks buttons on a showing modal dialog; the window as context drops the call if
        // the window is gone.
        QTimer::singleShot(0, &window, act);
        // Fallback: if act leaves the dialog open, this timer rejects it after 15 s so the test
        // fails instead of hanging.
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, window.dialog(), [&window] { window.dialog()->done(QDialog::Rejected); });
        giveUp.start(15000);
        window.runModal();
        // Still active means the dialog closed before the fallback fired, that is by the window's
        // own doing.
        EXPECT_TRUE(giveUp.isActive()) << "the window did not close by itself";
    }
    QJsonObject lastReportArguments() const
    {
        const QList<KRTestRequest> requests = server.requests();
        // Walks the requests newest first so the most recent crashReport call wins; with none, the
        // empty object lets tests assert that nothing was sent.
        for (qsizetype i = requests.size() - 1; i >= 0; --i) {
            if (requests.at(i).queryItem("method") == "crashReport")
                return QJsonDocument::fromJson(requests.at(i).body).object();
        }
        return {};
    }

    // Fresh per test, so pending reports never leak between tests.
    QString folder;
    std::unique_ptr<KRCrashReporter> reporter;
    KRTestHTTPServer server;
};

} // namespace

TEST_F(KRCrashReporterWindowTest, ArchiveHoldsReportUserTextAndTheLogsThatExist)
{
    // Only k.log is written; k.old.log, passed below as the previous log, does not exist and so
    // must not appear in the archive.
    const QString logs = KRTest::makeTempDir(QStringLiteral("logs"));
    KRTest::writeFile(logs + QStringLiteral("/k.log"), "line one\n");
    writePendingReport("this is not a crash report");

    auto crash = makeWindow(logs + QStringLiteral("/k.log"), logs + QStringLiteral("/k.old.log"));
    const QByteArray archive = crash->buildCrashReport(QStringLiteral("it froze"), QStringLiteral("me@example.org"));
    EXPECT_EQ(KRAppTest::zipEntryNames(archive),
              (QStringList{QStringLiteral("crash-report.txt"), QStringLiteral("user-information.txt"), QStringLiteral("k.log")}));
    // The unparseable pending report still yields a crash-report entry, holding this fixed error
    // text instead of the file's bytes.
    EXPECT_EQ(KRAppTest::zipEntry(archive, QStringLiteral("crash-report.txt")), QByteArray("Error loading crash report"));
    // User information is one line per field: the mode, the description and the contact address,
    // each ending in a newline.
    EXPECT_EQ(KRAppTest::zipEntry(archive, QStringLiteral("user-information.txt")),
              QByteArray("Mode: Crash Report\nUser description: it froze\nContact email: me@example.org\n"));

    // A first run without logs, reporting a problem: the user's text alone.
    auto problem = makeWindow();
    problem->enableProblemReportMode();
    // The unreadable pending report from above is still on disk, yet the problem-report archive
    // leaves it out and holds the user's text alone.
    EXPECT_EQ(KRAppTest::zipEntryNames(problem->buildCrashReport(QStringLiteral("x"), QString())),
              QStringList{QStringLiteral("user-information.txt")});
}

TEST_F(KRCrashReporterWindowTest, ProblemReportNeedsADescriptionAndIsMarkedAsSuch)
{
    auto window = makeWindow();
    window->enableProblemReportMode();
    EXPECT_EQ(window->dialog()->windowTitle(), QStringLiteral("Send Report"));
    EXPECT_TRUE(window->label2->text().contains(QStringLiteral("as you can.  If possible")));

    // An empty description must make the click a no-op: the button stays enabled and the sending
    // label stays hidden.
    window->sendButton->click();
    EXPECT_TRUE(window->sendButton->isEnabled()) << "nothing happens without a description";
    EXPECT_FALSE(window->sendingLabel->isVisibleTo(window->dialog()));

    window->dialog()->resize(520, 420);
    window->userDescription->setPlainText(QStringLiteral("The palette is empty."));
    KRTest::saveScreenshot(*window->dialog(), QStringLiteral("app"), QStringLiteral("problem-report-window.png"), {1});
    // After a successful send the window closes by itself, which runModal checks.
    runModal(*window, [&] { window->sendButton->click(); });
    EXPECT_EQ(window->sendingLabel->text(), QStringLiteral("Thanks!"));
    const QJsonObject arguments = lastReportArguments();
    // The flag travels as the string "true", not as a JSON boolean.
    EXPECT_EQ(arguments.value(QStringLiteral("problemReportMode")).toString(), QStringLiteral("true"));
    // The archive travels base64-encoded inside the JSON body, so it is decoded before its entries
    // are read.
    const QByteArray archive = KRData::base64DecodeBuffer(arguments.value(QStringLiteral("crashReportBase64")).toString().toLatin1().constData(),
                                                          std::size_t(arguments.value(QStringLiteral("crashReportBase64")).toString().size()));
    EXPECT_TRUE(KRAppTest::zipEntry(archive, QStringLiteral("user-information.txt")).contains("The palette is empty."));
}

TEST_F(KRCrashReporterWindowTest, SentCrashReportIsPurgedAndAFailedSendKeepsIt)
{
    writePendingReport("KRCRASH 1\nSignal: 11 SIGSEGV\nBacktrace:\nMaps:\nEnd\n");
    {
        // The service cannot be reached: the window stays for another try, and the report stays
        // until it is sent or discarded.
        KRUserDefaults::sharedInstance().setValue(QStringLiteral("apiURL"), QStringLiteral("http://127.0.0.1:1/api.php"));
        auto window = makeWindow();
        runModal(*window, [&] {
            window->sendButton->click();
            // The failure arrives asynchronously; the Later button becoming visible marks it, and
            // Cancel is relabelled Discard.
            EXPECT_TRUE(KRTest::processEventsUntil([&] { return window->laterButton->isVisibleTo(window->dialog()); }));
            EXPECT_TRUE(window->sendButton->isEnabled());
            EXPECT_EQ(window->cancelButton->text(), QStringLiteral("Discard"));
            EXPECT_TRUE(window->sendingLabel->text().startsWith(QStringLiteral("The report could not be sent.")));
            window->sendButton->click(); // another try, failing the same way
            EXPECT_TRUE(KRTest::processEventsUntil([&] { return window->sendButton->isEnabled(); }));
            window->dialog()->reject(); // closing the window keeps it, as Send Later does
        });
        // Closing after a failed send keeps the file, but marks it so that start-up no longer
        // offers it.
        EXPECT_TRUE(reporter->hasPendingCrashReport());
        EXPECT_FALSE(KRCrashReporterWindowController::shouldOfferAtStart(*reporter)) << "kept, not asked at every start";
    }
    KRAppTest::pointDefaultsAt(server);
    auto window = makeWindow();
    runModal(*window, [&] { window->sendButton->click(); });
    // Only a successful crash-report send purges the pending file.
    EXPECT_FALSE(reporter->hasPendingCrashReport());
    // Crash mode leaves the problemReportMode key out entirely rather than sending it as false.
    EXPECT_FALSE(lastReportArguments().contains(QStringLiteral("problemReportMode")));
    const QByteArray encoded = lastReportArguments().value(QStringLiteral("crashReportBase64")).toString().toLatin1();
    const QByteArray archive = KRData::base64DecodeBuffer(encoded.constData(), std::size_t(encoded.size()));
    // The report is put into the archive as readable text, so the signal name can be found in it.
    EXPECT_TRUE(KRAppTest::zipEntry(archive, QStringLiteral("crash-report.txt")).contains("SIGSEGV")) << "the report as text";
}

TEST_F(KRCrashReporterWindowTest, CancelPurgesOnceAndClosesOnce)
{
    writePendingReport("KRCRASH 1\nSignal: 6 SIGABRT\nBacktrace:\nMaps:\nEnd\n");
    auto window = makeWindow();
    KRTest::saveScreenshot(*window->dialog(), QStringLiteral("app"), QStringLiteral("crash-report-window.png"), {1});
    runModal(*window, [&] {
        // The first close, by Cancel, purges the report that was pending when the window opened.
        window->cancelButton->click();
        // A report written meanwhile (another crash) is not purged by a second close.
        writePendingReport("KRCRASH 1\nSignal: 11 SIGSEGV\nBacktrace:\nMaps:\nEnd\n");
        // A second close must neither purge the newer report nor close again; the pending report
        // found below proves the purge ran once.
        window->closeWindowAction();
    });
    EXPECT_TRUE(window->isClosed());
    EXPECT_TRUE(reporter->hasPendingCrashReport());
    EXPECT_TRUE(server.requests().isEmpty()) << "nothing is sent on Cancel";
}

TEST_F(KRCrashReporterWindowTest, ProblemReportLeavesThePendingCrashReport)
{
    // A crash report that could not be sent at start-up is promised for the next start.
    writePendingReport("KRCRASH 1\nSignal: 11 SIGSEGV\nBacktrace:\nMaps:\nEnd\n");
    {
        auto cancelled = makeWindow();
        cancelled->enableProblemReportMode();
        // In problem mode, Cancel leaves a pending crash report that was never kept.
        runModal(*cancelled, [&] { cancelled->cancelButton->click(); });
        EXPECT_TRUE(reporter->hasPendingCrashReport()) << "Cancel";
    }
    auto sent = makeWindow();
    sent->enableProblemReportMode();
    sent->userDescription->setPlainText(QStringLiteral("The palette is empty."));
    runModal(*sent, [&] { sent->sendButton->click(); });
    EXPECT_EQ(sent->sendingLabel->text(), QStringLiteral("Thanks!"));
    // Sending a problem report does not take along or purge a pending report that was never kept
    // for later.
    EXPECT_TRUE(reporter->hasPendingCrashReport()) << "a sent problem report";
}

TEST_F(KRCrashReporterWindowTest, NoArchiveIsAFailedSendThatKeepsTheReport)
{
    // No private temporary folder can be made: its parent is a file.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    const QString blocked = KRTest::makeTempDir(QStringLiteral("blocked"));
    KRTest::writeFile(blocked + QStringLiteral("/Korvane"), "not a folder");
    // Without XDG_RUNTIME_DIR, the temporary folder is sought under XDG_CACHE_HOME, where a plain
    // file blocks the folder's name.
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(blocked));

    writePendingReport("KRCRASH 1\nSignal: 11 SIGSEGV\nBacktrace:\nMaps:\nEnd\n");
    auto window = makeWindow();
    // An archive that cannot be built comes back empty, and sending treats it as a failed send.
    EXPECT_TRUE(window->buildCrashReport(QStringLiteral("x"), QString()).isEmpty());
    runModal(*window, [&] {
        window->sendButton->click();
        EXPECT_TRUE(KRTest::processEventsUntil([&] { return window->laterButton->isVisibleTo(window->dialog()); }));
        window->laterButton->click();
    });
    // Restored before the assertions below, so the changed environment does not reach later tests.
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("XDG_CACHE_HOME", cache);
    EXPECT_TRUE(window->sendingLabel->text().startsWith(QStringLiteral("The report could not be sent.")));
    EXPECT_TRUE(reporter->hasPendingCrashReport());
    // Nothing reached the server at all, not even a request with an empty archive.
    EXPECT_TRUE(lastReportArguments().isEmpty()) << "nothing is sent";
}

TEST_F(KRCrashReporterWindowTest, ACrashReportKeptForLaterGoesWithTheNextProblemReport)
{
    // An empty API address means no service is configured.
    KRUserDefaults::sharedInstance().setValue(QStringLiteral("apiURL"), QString());
    writePendingReport("KRCRASH 1\nSignal: 11 SIGSEGV\nBacktrace:\nMaps:\nEnd\n");
    // A fresh unkept report is offered at start, which the rest of the test depends on.
    ASSERT_TRUE(KRCrashReporterWindowController::shouldOfferAtStart(*reporter));
    {
        auto window = makeWindow();
        runModal(*window, [&] {
            window->sendButton->click();
            EXPECT_TRUE(KRTest::processEventsUntil([&] { return window->laterButton->isVisibleTo(window->dialog()); }));
            // No service address: the window says so and where to set one.
            EXPECT_TRUE(window->sendingLabel->text().contains(QStringLiteral("no service address is set")))
                << window->sendingLabel->text().toStdString();
            // The message also names Preferences as the place where an address can be set.
            EXPECT_TRUE(window->sendingLabel->text().contains(QStringLiteral("Preferences")));
            window->laterButton->click();
        });
    }
    EXPECT_TRUE(reporter->hasPendingCrashReport());
    // Kept for later: the report remains on disk but is no longer offered at start.
    EXPECT_FALSE(KRCrashReporterWindowController::shouldOfferAtStart(*reporter));
    KRAppTest::pointDefaultsAt(server);
    auto problem = makeWindow();
    problem->enableProblemReportMode();
    // A report kept for later goes along with the next problem report.
    EXPECT_TRUE(problem->sendsKeptCrashReport());
    problem->userDescription->setPlainText(QStringLiteral("It crashed."));
    runModal(*problem, [&] { problem->sendButton->click(); });
    EXPECT_EQ(problem->sendingLabel->text(), QStringLiteral("Thanks!"));
    const QByteArray encoded = lastReportArguments().value(QStringLiteral("crashReportBase64")).toString().toLatin1();
    const QByteArray archive = KRData::base64DecodeBuffer(encoded.constData(), std::size_t(encoded.size()));
    EXPECT_TRUE(KRAppTest::zipEntry(archive, QStringLiteral("crash-report.txt")).contains("SIGSEGV"));
    // Once it has been sent with the problem report, the kept report is purged.
    EXPECT_FALSE(reporter->hasPendingCrashReport()) << "sent with the problem report";
    // Clears the shared default so later tests start from no kept report.
    KRUserDefaults::sharedInstance().removeObject(QStringLiteral("keptCrashReport"));
}

TEST_F(KRCrashReporterWindowTest, EveryPendingReportIsOfferedAndEachKeptForLater)
{
    // A report kept for later by an earlier version (its one name), then two more crashes, each
    // with a report of its own.
    KRUserDefaults::sharedInstance().setValue(QStringLiteral("apiURL"), QString());
    // Written at the default path and backdated 120 s, so it is the oldest pending report.
    writePendingReport("KRCRASH 1\nSignal: 6 SIGABRT\nBacktrace:\nMaps:\nEnd\n");
    {
        QFile backdated(reporter->pendingReportPath());
        ASSERT_TRUE(backdated.open(QIODevice::ReadWrite)
                    && backdated.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
    }
    {
        auto window = makeWindow();
        runModal(*window, [&] {
            window->sendButton->click();
            EXPECT_TRUE(KRTest::processEventsUntil([&] { return window->laterButton->isVisibleTo(window->dialog()); }));
            window->laterButton->click();
        });
    }
    // Extra pending reports follow the reporter's pending-*.krcrash naming inside folder.
    const QString second = folder + QStringLiteral("/pending-20260101-120000-41.krcrash");
    const QString third = folder + QStringLiteral("/pending-20260101-120500-42.krcrash");
    KRTest::writeFile(second, "KRCRASH 1\nSignal: 11 SIGSEGV\nBacktrace:\nMaps:\nEnd\n");
    KRTest::writeFile(third, "KRCRASH 1\nSignal: 7 SIGBUS\nBacktrace:\nMaps:\nEnd\n");
    {
        // Backdated 60 s, so second is older than third by modification time as well as by name.
        QFile backdated(second);
        ASSERT_TRUE(backdated.open(QIODevice::ReadWrite)
                    && backdated.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }
    // The report kept for later is excluded, and the two new ones are listed oldest first.
    EXPECT_EQ(KRCrashReporterWindowController::reportsToOfferAtStart(*reporter), QStringList({second, third}))
        << "the newer crashes, the oldest first, not the one kept";

    // Each is offered in its own window: the second kept for later, the third discarded.
    for (const QString &path : KRCrashReporterWindowController::reportsToOfferAtStart(*reporter)) {
        auto window = makeWindow();
        // Binds this window to one offered file, so Later or Discard acts on that file alone.
        window->setOfferedReport(path);
        runModal(*window, [&] {
            window->sendButton->click();
            EXPECT_TRUE(KRTest::processEventsUntil([&] { return window->laterButton->isVisibleTo(window->dialog()); }));
            (path == second ? window->laterButton : window->cancelButton)->click();
        });
    }
    // The report kept before and second remain; third was discarded.
    EXPECT_EQ(reporter->pendingReportPaths().size(), 2);
    EXPECT_TRUE(QFileInfo::exists(reporter->pendingReportPath()) && QFileInfo::exists(second)) << "both kept";
    EXPECT_FALSE(KRCrashReporterWindowController::shouldOfferAtStart(*reporter));

    // The next problem report carries both kept reports and purges them once sent.
    KRAppTest::pointDefaultsAt(server);
    auto problem = makeWindow();
    problem->enableProblemReportMode();
    EXPECT_TRUE(problem->sendsKeptCrashReport());
    problem->userDescription->setPlainText(QStringLiteral("It crashed twice."));
    runModal(*problem, [&] { problem->sendButton->click(); });
    const QByteArray encoded = lastReportArguments().value(QStringLiteral("crashReportBase64")).toString().toLatin1();
    const QByteArray archive = KRData::base64DecodeBuffer(encoded.constData(), std::size_t(encoded.size()));
    EXPECT_TRUE(KRAppTest::zipEntry(archive, QStringLiteral("crash-report.txt")).contains("SIGABRT"));
    // A second kept report gets a numbered entry name, crash-report-2.txt, beside the first.
    EXPECT_TRUE(KRAppTest::zipEntry(archive, QStringLiteral("crash-report-2.txt")).contains("SIGSEGV"));
    EXPECT_FALSE(reporter->hasPendingCrashReport()) << "sent with the problem report";
    KRUserDefaults::sharedInstance().removeObject(QStringLiteral("keptCrashReport"));
}
