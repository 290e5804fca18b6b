#pragma once

#include <ui/KRWindowControllerBase.h>
#include <platform/foundation/KRError.h>

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>

class KRCrashReporter;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The report window ("KRCrashReporterWindow"), application-modal. In crash mode it offers one
// pending crash report (start-up offers each in turn, the oldest first); in problem-report mode the user describes a problem
// or a suggestion. Send packs the report, the description and both run logs into a zip
// archive and sends it Base64-encoded through the hosting method "crashReport".
//
// When the report cannot be sent the window says why and stays open for another try. A crash
// report is kept until the user sends or discards it: Discard (Cancel) purges it, Send Later
// keeps it without offering it at the next starts; the next problem report then carries every
// report kept so and purges them once sent. In crash mode Cancel (and a sent report) purges the
// offered crash report only; a problem report leaves the reports not kept for later.
class KRCrashReporterWindowController : public KRWindowControllerBase
{
    Q_OBJECT

public:
    explicit KRCrashReporterWindowController(KRCrashReporter &reporter, QObject *parent = nullptr);
    KRCrashReporterWindowController();
    ~KRCrashReporterWindowController() override;

    QDialog *dialog() const;
    void enableProblemReportMode();
    bool problemReportMode() const { return m_problemReportMode; }
    bool isClosed() const { return m_isClosed; }

    // Runs the window modally until closeWindowAction.
    int runModal();

    void sendReportAction();
    void closeWindowAction();
    // After a failed send in crash mode: closes, keeping the report for the next problem report.
    void sendLaterAction();

    // The pending crash reports start-up offers, the oldest first: those the user has not kept
    // for later.
    static QStringList reportsToOfferAtStart(const KRCrashReporter &reporter);
    static bool shouldOfferAtStart(const KRCrashReporter &reporter);
    // Offers the report at `path` (by default the first start-up offers, else the newest pending).
    void setOfferedReport(const QString &path) { m_offeredReport = path; }
    QString offeredReport() const { return m_offeredReport; }
    bool sendsKeptCrashReport() const { return m_problemReportMode && !m_keptReports.isEmpty(); }

    // The archive's bytes: "crash-report.txt" (the offered report in crash mode, the first
    // kept one in problem-report mode; "crash-report-2.txt" … for more), "user-information.txt",
    // then the run log's current and previous files when they exist. Empty when no archive
    // could be written.
    QByteArray buildCrashReport(const QString &description, const QString &email) const;
    static QByteArray buildArchive(const QStringList &crashReports, bool problemReportMode, const QString &description,
                                   const QString &email, const QString &currentLog, const QString &previousLog);
    // The run-log files to include (the shared logger's; tests point them elsewhere).
    void setRunLogFiles(const QString &current, const QString &previous);

    // Outlets.
    QLabel *label1 = nullptr;
    QLabel *label2 = nullptr;
    QPlainTextEdit *userDescription = nullptr;
    QLineEdit *contactEmail = nullptr;
    QPushButton *sendButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *laterButton = nullptr;
    QLabel *sendingLabel = nullptr;
    QProgressBar *spinner = nullptr;

    // Builds the interface "KRCrashReporterWindow" (registered by registerInterfaces).
    static void registerInterface();

private:
    void sendingFinished(bool sent, const KRError &error = KRError());
    void closeWindow(bool purge);
    // Names a report (time and size of its file, and its name), to know a kept one from a newer
    // crash.
    static QString reportStamp(const QString &path);
    // The stamps of the reports kept for later, one a line.
    static QStringList keptStamps();
    // The crash reports this window sends.
    QStringList sentReports() const;
    static inline const QString keptReportKey = QStringLiteral("keptCrashReport");

    KRCrashReporter &m_reporter;
    bool m_problemReportMode = false;
    QString m_offeredReport;
    QStringList m_keptReports; // problem-report mode: the crash reports kept for later
    bool m_isClosed = false;
    QString m_currentLog;
    QString m_previousLog;
};
