#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Crash capture for this process. Once enabled, a fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT, SIGTRAP, SIGSYS) or an uncaught C++ exception makes a handler running on an
// alternate stack write a report into the report folder as a pending report of its own
// ("pending-<time>-<pid>.krcrash"; one already pending is never replaced) and then raise
// the signal again with its default action, so the exit status and any core dump are those of
// the crash itself. The handler uses async-signal-safe calls only: it allocates nothing and takes
// no lock; everything it needs (the open file, the report's header, the unwinder) is prepared
// when capture is enabled. Its time is bounded: a watchdog finishes the report with the frames
// found so far and ends the process when the walk does not end within a few seconds.
//
// The report names the signal (a sent one as sent, and by whom), the faulting instruction
// (module + offset) from the signal's context before anything reads the stack, then lists the
// frames walked from that context as module + offset; a stack too broken to walk ends the
// list, never the report. Procedure names are added when the report is read (KRCrashReport).
//
// Every thread gets an alternate signal stack when it starts (this library stands in for
// pthread_create), so that a thread whose stack is exhausted or broken is reported as well.
//
// The next start finds the pending reports, offers them, and purges each the user sends or
// discards.
class KRCrashReporter
{
public:
    // The application's reporter, writing into the "CrashReports" folder of the per-user data
    // folder.
    static KRCrashReporter &sharedReporter();

    explicit KRCrashReporter(const QString &reportDirectory);
    KRCrashReporter(const KRCrashReporter &) = delete;
    KRCrashReporter &operator=(const KRCrashReporter &) = delete;

    QString reportDirectory() const { return m_directory; }
    // The name earlier versions gave the one pending report (still read as a pending one).
    QString pendingReportPath() const;
    // Every pending report, the oldest first.
    QStringList pendingReportPaths() const;

    bool hasPendingCrashReport() const;
    // The raw report; nothing (and the reason) when it is unreadable.
    static std::optional<QByteArray> loadCrashReportData(const QString &path, QString *error = nullptr);
    // The newest pending report; nothing (and the reason) when there is none or it is unreadable.
    std::optional<QByteArray> loadPendingCrashReportData(QString *error = nullptr) const;
    // Deletes one report; true when it is gone.
    static bool purgeCrashReport(const QString &path);
    // Deletes every pending report; true when none is left.
    bool purgePendingCrashReport();
    // A report the last run began but never finished (the process was killed while its
    // handler wrote) becomes a pending one of its own, with what it holds, beside any already
    // pending. True when it did; start-up asks before it offers the pending reports.
    bool recoverUnfinishedReport();

    // Installs the handlers for this process (one reporter at a time; enabling again, or
    // another reporter, moves where reports go and puts back any handler another library
    // replaced). False with the reason on failure.
    bool enableCrashReporter(QString *error = nullptr);
    // This reporter receives the crashes: its handlers are the ones installed.
    bool isEnabled() const;

    // Gives the calling thread its own alternate signal stack, so that a stack overflow on it
    // is still reported. The main thread gets one when capture is enabled, every other thread
    // when it starts.
    static bool installAlternateStackForCurrentThread();

private:
    QString liveReportPath() const;
    // Names for a new pending report, tried in order (the first free one is taken).
    QStringList newPendingReportPaths() const;

    QString m_directory;
};
