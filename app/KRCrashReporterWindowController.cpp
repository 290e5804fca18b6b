/*
 * Drives an application-modal dialog that either offers one pending crash report or, after
 * enableProblemReportMode, collects a problem report together with the crash reports kept for
 * later. The builder registered under "KRCrashReporterWindow" creates the widgets and fills the
 * controller's outlet pointers, so the constructor registers it before instantiating. Send reads
 * the texts on the main thread, builds a zip archive on the global thread pool, then calls the
 * JSON-RPC method "crashReport" back on the main thread. sendingFinished then thanks and closes,
 * or shows the reason and keeps the window open. Reports kept for later live in user defaults as
 * newline-joined stamps matched against the reporter's pending paths, and closeWindow, which acts
 * once, decides whether the offered report is purged.
 */
#include "KRCrashReporterWindowController.h"

#include <core/KRDataExtensions.h>
#include <core/KRRunLogger.h>
#include <core/QZZipArchive.h>
#include <network/KRJSONRPC.h>
#include <platform/appkit/KRInterfaceRegistry.h>
#include <platform/crash/KRCrashReport.h>
#include <platform/crash/KRCrashReporter.h>
#include <platform/foundation/KRPaths.h>
#include <platform/foundation/KRUserDefaults.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QWidget *buildCrashReporterWindow(QObject *owner)
{
    // The owner must be the controller: every outlet below is written through this cast, and every
    // connection targets it.
    auto *controller = qobject_cast<KRCrashReporterWindowController *>(owner);
    auto *dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("KRCrashReporterWindow"));
    dialog->setWindowTitle(QStringLiteral("Korvane Crash Report"));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->resize(520, 420);
    auto *layout = new QVBoxLayout(dialog);
    controller->label1 = new QLabel(QStringLiteral("Korvane quit unexpectedly the last time it ran."));
    QFont bold = controller->label1->font();
    bold.setBold(true);
    controller->label1->setFont(bold);
    controller->label2 = new QLabel(QStringLiteral(
        "A report of the problem was saved. Please help us fix it by sending the report. If you remember, "
        "describe what you were doing when it happened:"));
    for (QLabel *label : {controller->label1, controller->label2}) {
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    controller->userDescription = new QPlainTextEdit;
    controller->userDescription->setObjectName(QStringLiteral("userDescription"));
    layout->addWidget(controller->userDescription, 1);
    auto *form = new QFormLayout;
    controller->contactEmail = new QLineEdit;
    controller->contactEmail->setObjectName(QStringLiteral("contactEmail"));
    controller->contactEmail->setPlaceholderText(QStringLiteral("optional"));
    form->addRow(QStringLiteral("Contact email:"), controller->contactEmail);
    layout->addLayout(form);
    auto *buttons = new QHBoxLayout;
    controller->spinner = new QProgressBar;
    // A range of 0 to 0 makes QProgressBar a busy indicator with no percentage; it is shown only
    // while a send is under way.
    controller->spinner->setRange(0, 0);
    controller->spinner->setMaximumWidth(80);
    controller->spinner->setVisible(false);
    controller->sendingLabel = new QLabel(QStringLiteral("Sending report…"));
    controller->sendingLabel->setObjectName(QStringLiteral("sendingLabel"));
    controller->sendingLabel->setVisible(false);
    controller->sendingLabel->setWordWrap(true);
    controller->cancelButton = new QPushButton(QStringLiteral("Cancel"));
    controller->laterButton = new QPushButton(QStringLiteral("Send Later"));
    // Shown only after a failed crash-mode send; its visibility is also what the rejected handler
    // below checks to choose between Send Later and Cancel.
    controller->laterButton->setVisible(false);
    controller->sendButton = new QPushButton(QStringLiteral("Send"));
    // As the default button, Send is what Return triggers.
    controller->sendButton->setDefault(true);
    buttons->addWidget(controller->spinner);
    buttons->addWidget(controller->sendingLabel, 1);
    buttons->addStretch();
    buttons->addWidget(controller->cancelButton);
    buttons->addWidget(controller->laterButton);
    buttons->addWidget(controller->sendButton);
    layout->addLayout(buttons);
    QObject::connect(controller->sendButton, &QPushButton::clicked, controller, &KRCrashReporterWindowController::sendReportAction);
    QObject::connect(controller->cancelButton, &QPushButton::clicked, controller, &KRCrashReporterWindowController::closeWindowAction);
    QObject::connect(controller->laterButton, &QPushButton::clicked, controller, &KRCrashReporterWindowController::sendLaterAction);
    // Closing with the title bar or Escape is Cancel, or Send Later once a crash report could
    // not be sent: only Discard throws that away.
    QObject::connect(dialog, &QDialog::rejected, controller, [controller] {
        // isHidden reads the button's own visibility flag, whereas isVisible would be false for
        // every child once the dialog has hidden itself before emitting rejected.
        if (!controller->laterButton->isHidden()) // the dialog itself is hidden by now
            controller->sendLaterAction();
        else
            controller->closeWindowAction();
    });
    return dialog;
}

} // namespace

void KRCrashReporterWindowController::registerInterface()
{
    // Registered only once, so a second controller reuses the same builder.
    if (!KRInterfaceRegistry::hasInterface(QStringLiteral("KRCrashReporterWindow")))
        KRInterfaceRegistry::registerInterface(QStringLiteral("KRCrashReporterWindow"), buildCrashReporterWindow);
}

KRCrashReporterWindowController::KRCrashReporterWindowController()
    : KRCrashReporterWindowController(KRCrashReporter::sharedReporter())
{
}

KRCrashReporterWindowController::KRCrashReporterWindowController(KRCrashReporter &reporter, QObject *parent)
    : KRWindowControllerBase(parent)
    , m_reporter(reporter)
    , m_currentLog(KRRunLogger::sharedInstance().logURL())
    , m_previousLog(KRRunLogger::sharedInstance().oldLogURL())
{
    const QStringList offered = reportsToOfferAtStart(reporter);
    const QStringList pending = reporter.pendingReportPaths();
    // The offered report is the first one not kept for later; when every pending report is kept,
    // the last pending one is taken. With pending [a, b, c] and a kept, b is offered; with all
    // three kept, c; with none pending, the empty string, for which closeWindow purges nothing.
    m_offeredReport = !offered.isEmpty() ? offered.first() : pending.isEmpty() ? QString() : pending.last();
    registerInterface();
    // instantiate calls buildCrashReporterWindow with this controller as owner, so the outlets are
    // set only from here on.
    setWindow(KRInterfaceRegistry::instantiate(QStringLiteral("KRCrashReporterWindow"), this));
}

KRCrashReporterWindowController::~KRCrashReporterWindowController() = default;

QDialog *KRCrashReporterWindowController::dialog() const
{
    return qobject_cast<QDialog *>(window());
}

void KRCrashReporterWindowController::setRunLogFiles(const QString &current, const QString &previous)
{
    m_currentLog = current;
    m_previousLog = previous;
}

QString KRCrashReporterWindowController::reportStamp(const QString &path)
{
    const QFileInfo file(path);
    if (!file.isFile())
        return {};
    // Example: "x.krcrash", last modified 5000 ms after the epoch and 2048 bytes long, stamps as
    // "5000/2048/x.krcrash"; a "pending.krcrash" of the same time and size stamps as "5000/2048".
    // A report rewritten since it was kept changes time or size and no longer matches. A path that
    // is no regular file gets an empty stamp, which never matches, as keptStamps drops empty
    // parts.
    const QString stamp = QStringLiteral("%1/%2").arg(file.lastModified().toMSecsSinceEpoch()).arg(file.size());
    // Earlier versions kept the one report "pending.krcrash" by its time and size alone.
    return file.fileName() == QLatin1String("pending.krcrash") ? stamp : stamp + QLatin1Char('/') + file.fileName();
}

QStringList KRCrashReporterWindowController::keptStamps()
{
    // An unset key yields an empty list, so no report counts as kept.
    return KRUserDefaults::sharedInstance().stringValue(keptReportKey).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList KRCrashReporterWindowController::reportsToOfferAtStart(const KRCrashReporter &reporter)
{
    // A report the user kept for later is sent with the next problem report, not asked about
    // at every start; a newer crash is offered.
    const QStringList kept = keptStamps();
    QStringList offered;
    for (const QString &path : reporter.pendingReportPaths()) {
        // The reporter's order of pending paths is kept, so the first one left is what the
        // constructor offers.
        if (!kept.contains(reportStamp(path)))
            offered.append(path);
    }
    return offered;
}

bool KRCrashReporterWindowController::shouldOfferAtStart(const KRCrashReporter &reporter)
{
    return !reportsToOfferAtStart(reporter).isEmpty();
}

void KRCrashReporterWindowController::enableProblemReportMode()
{
    // Uses the outlets the builder set in the constructor; only texts change, the widgets shown
    // stay the same.
    window()->setWindowTitle(QStringLiteral("Send Report"));
    label1->setText(QStringLiteral("If you've experienced a problem using Korvane, or have a suggestion, please help us "
                                   "improve the app by submitting a report."));
    label2->setText(QStringLiteral("Please describe the issue you've experienced, in as much detail as you can.  If "
                                   "possible, please also describe what you were doing immediately prior to "
                                   "experiencing the issue:"));
    m_problemReportMode = true;
    // The crash reports kept for later go with the problem report.
    const QStringList kept = keptStamps();
    // Recomputed on each call from the reports still pending, so a kept stamp whose file was
    // purged or changed is not sent.
    m_keptReports.clear();
    for (const QString &path : m_reporter.pendingReportPaths()) {
        if (kept.contains(reportStamp(path)))
            m_keptReports.append(path);
    }
    // One kept report and several get their own wording; none leaves the prompt as it is.
    if (m_keptReports.size() == 1)
        label2->setText(label2->text() + QStringLiteral("\n\nThe report of the last crash, not sent yet, is sent with it."));
    else if (m_keptReports.size() > 1)
        label2->setText(label2->text() + QStringLiteral("\n\nThe reports of the last %1 crashes, not sent yet, are sent with it.")
                                             .arg(m_keptReports.size()));
}

int KRCrashReporterWindowController::runModal()
{
    // exec blocks in its own event loop until the dialog is finished, which closeWindow does with
    // done.
    return dialog()->exec();
}

QByteArray KRCrashReporterWindowController::buildCrashReport(const QString &description, const QString &email) const
{
    // Synchronous counterpart of the archive sendReportAction builds, from the same inputs.
    return buildArchive(sentReports(), m_problemReportMode, description, email, m_currentLog, m_previousLog);
}

QStringList KRCrashReporterWindowController::sentReports() const
{
    // In problem mode the list may be empty; in crash mode it holds the offered path, an empty
    // string when nothing was offered.
    if (m_problemReportMode)
        return m_keptReports;
    return {m_offeredReport};
}

QByteArray KRCrashReporterWindowController::buildArchive(const QStringList &crashReports, bool problemReportMode,
                                                          const QString &description, const QString &email,
                                                          const QString &currentLog, const QString &previousLog)
{
    // A private file of its own: the archive carries the run logs. Without the private folder
    // there is no archive (not a file at the root of the file system).
    const QString folder = KRPaths::temporaryDirectory();
    // An empty result is what sendReportAction treats as a failed send.
    if (folder.isEmpty())
        return {};
    // QTemporaryFile replaces XXXXXX with a unique part and, by default, deletes the file when
    // `file` goes out of scope at the end of this function.
    QTemporaryFile file(folder + QStringLiteral("/kr-crash-report-XXXXXX.zip"));
    if (!file.open())
        return {};
    const QString path = file.fileName();
    // The archive writes to the path the temporary file reserved; `file` stays open meanwhile,
    // keeping the name reserved.
    QZZipArchive archive(path);
    if (!archive.open())
        return {};
    for (qsizetype i = 0; i < crashReports.size(); ++i) {
        // Each listed report gets an entry even when it cannot be loaded or parsed, so the
        // numbering of the entries follows the list.
        QString text = QStringLiteral("Error loading crash report");
        if (const std::optional<QByteArray> data = KRCrashReporter::loadCrashReportData(crashReports.at(i))) {
            if (const std::optional<KRCrashReport> report = KRCrashReport::fromData(*data))
                text = report->textValue(0);
        }
        // Index 0 becomes "crash-report.txt", index 1 "crash-report-2.txt", index 2
        // "crash-report-3.txt".
        archive.writeData(text.toUtf8(), i == 0 ? QStringLiteral("crash-report.txt") : QStringLiteral("crash-report-%1.txt").arg(i + 1));
    }
    // The three-argument arg substitutes in one pass, so a "%1" typed into the description stays
    // literal. Example: a problem report with description "Export hangs" and no email gives "Mode:
    // Problem Report\nUser description: Export hangs\nContact email: \n".
    const QString information = QStringLiteral("Mode: %1\nUser description: %2\nContact email: %3\n")
                                    .arg(problemReportMode ? QStringLiteral("Problem Report") : QStringLiteral("Crash Report"),
                                         description, email);
    archive.writeData(information.toUtf8(), QStringLiteral("user-information.txt"));
    for (const QString &log : {currentLog, previousLog}) {
        // A log path that is unset or not a regular file is left out without error.
        if (!log.isEmpty() && QFileInfo(log).isFile())
            archive.writeFile(log);
    }
    // Closed before reading back, so the bytes read are the finished archive.
    archive.close();
    QFile written(path);
    if (!written.open(QIODevice::ReadOnly))
        return {};
    return written.readAll(); // the temporary file goes with `file`
}

void KRCrashReporterWindowController::sendReportAction()
{
    const QString description = userDescription->toPlainText();
    // A problem report needs a description: Send with an empty one does nothing and shows nothing.
    if (m_problemReportMode && description.isEmpty())
        return;
    sendingLabel->setText(QStringLiteral("Sending report…"));
    sendingLabel->setVisible(true);
    spinner->setVisible(true);
    // Disabled so a second click cannot start a parallel send; only a failure enables it again.
    sendButton->setEnabled(false);
    const QString email = contactEmail->text();
    // The texts are read here on the main thread; only the archive is built in the background,
    // and the call is made back on the main thread, where its reply arrives.
    QPointer<KRCrashReporterWindowController> self(this);
    // The context object of the hop back is the application: the controller may be gone by then.
    QThreadPool::globalInstance()->start([self, description, email, problemMode = m_problemReportMode,
                                          reports = sentReports(), current = m_currentLog, previous = m_previousLog] {
        const QByteArray archive = buildArchive(reports, problemMode, description, email, current, previous);
        // Queued to the application object, the lambda runs on the main thread, where the JSON-RPC
        // reply is also delivered.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, archive, problemMode] {
            if (!self)
                return;
            if (archive.isEmpty()) {
                // Nothing to send is a failure, never "Thanks!" (which would purge the report).
                self->sendingFinished(false);
                return;
            }
            // The archive travels Base64-encoded beside the credential arguments; the mode flag is
            // the string "true", and crash mode omits it.
            QJsonObject arguments = KRJSONRPC::credentialedArgumentsDictionary();
            arguments.insert(QStringLiteral("crashReportBase64"), KRData::base64StringValue(archive));
            if (problemMode)
                arguments.insert(QStringLiteral("problemReportMode"), QStringLiteral("true"));
            KRJSONRPC::create()->callMethod(QStringLiteral("crashReport"), arguments,
                                            [self](const QJsonDocument &, const KRError &error) {
                                                // The reply body is ignored: a null error counts as
                                                // success.
                                                if (self)
                                                    self->sendingFinished(error.isNull(), error);
                                            });
        }, Qt::QueuedConnection);
    });
}

void KRCrashReporterWindowController::sendingFinished(bool sent, const KRError &error)
{
    spinner->setVisible(false);
    if (sent) {
        KR_LOG(m_problemReportMode ? QStringLiteral("Problem report sent") : QStringLiteral("Crash report sent"));
        sendingLabel->setText(QStringLiteral("Thanks!"));
        // The kept reports go only after success; in crash mode the offered report is purged by
        // closeWindowAction when the timer fires.
        if (m_problemReportMode) {
            for (const QString &path : m_keptReports)
                KRCrashReporter::purgeCrashReport(path); // they went with the problem report
        }
        // "Thanks!" stays a second; with the controller as context the timer is dropped if the
        // controller is destroyed first.
        QTimer::singleShot(1000, this, &KRCrashReporterWindowController::closeWindowAction);
        return;
    }
    KR_LOG(QStringLiteral("The report could not be sent"));
    // Without a service address there is no one to send to: the connection is not at fault.
    const bool noService = error.domain() == QLatin1String("KRJSONRPCErrorDomain") && error.code() == KRJSONRPC::NoServiceAddressError;
    const QString reason = noService ? QStringLiteral("The report could not be sent: no service address is set. Enter the "
                                                      "hosting service's address under Service address in Preferences ▸ Hosting.")
                                     : QStringLiteral("The report could not be sent. Please check your connection and try again.");
    // Problem mode offers no Send Later: the Later button stays hidden, and Cancel keeps its name
    // and purges nothing.
    if (m_problemReportMode) {
        // The description stays in the window for another try.
        sendingLabel->setText(reason);
        sendButton->setEnabled(true);
        return;
    }
    // The crash report is kept until the user sends or discards it: Send tries again, Discard
    // purges it, Send Later keeps it for the next problem report without asking at every start.
    sendingLabel->setText(reason);
    sendButton->setEnabled(true);
    // Still connected to closeWindowAction, which in crash mode purges the offered report.
    cancelButton->setText(QStringLiteral("Discard"));
    // Showing it also makes closing by the title bar or Escape act as Send Later.
    laterButton->setVisible(true);
}

void KRCrashReporterWindowController::sendLaterAction()
{
    // Kept beside the reports kept before (those still pending).
    const QStringList before = keptStamps();
    QStringList kept;
    // The stored list is rebuilt from the pending reports: kept stamps whose report is no longer
    // pending drop out, and the offered report joins. Example: stored stamps for A and X, X since
    // purged, pending [A, B], B offered: the stored list becomes the stamps of A and B.
    for (const QString &path : m_reporter.pendingReportPaths()) {
        const QString stamp = reportStamp(path);
        if (path == m_offeredReport || before.contains(stamp))
            kept.append(stamp);
    }
    KRUserDefaults::sharedInstance().setValue(keptReportKey, kept.join(QLatin1Char('\n')));
    // Not purged: the report stays on disk for the next problem report.
    closeWindow(false);
}

void KRCrashReporterWindowController::closeWindowAction()
{
    // A problem report has nothing to do with the pending crash report, which stays for the
    // next start when it could not be sent.
    closeWindow(!m_problemReportMode);
}

void KRCrashReporterWindowController::closeWindow(bool purge)
{
    // The thanks timer and a click may both arrive; only the first closes and may purge.
    if (m_isClosed)
        return;
    m_isClosed = true;
    if (purge && !m_offeredReport.isEmpty())
        KRCrashReporter::purgeCrashReport(m_offeredReport);
    if (QDialog *window = dialog()) {
        // Detaching the rejected handler first keeps finishing and closing the dialog from routing
        // back into sendLaterAction or closeWindowAction.
        QObject::disconnect(window, &QDialog::rejected, this, nullptr);
        // done ends the exec loop of runModal with Accepted and hides the dialog.
        window->done(QDialog::Accepted);
        window->close();
    }
}
