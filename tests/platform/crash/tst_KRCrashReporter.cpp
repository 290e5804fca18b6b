#include <platform/crash/KRCrashReport.h>
#include <platform/crash/KRCrashReporter.h>

#include <KRTestSupport.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// AddressSanitizer gives every thread an alternate signal stack of its own; the application
// runs without it, and so do these tests.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

// The C library's own allocator, under any sanitizer's.
extern "C" void *__libc_malloc(std::size_t size);
extern "C" void __libc_free(void *block);
// The sanitizers' allocation hooks, when the tests run under one.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, std::size_t),
                                                         void (*)(const volatile void *)) __attribute__((weak));

#include <gtest/gtest.h>

namespace {

// Runs the body in a child process that enables capture into the folder first, and the parent's
// part, if any, meanwhile; returns the child's wait status. A child that has not ended after
// 20 seconds (a handler that hangs) is killed, and the test fails.
int runCrashingChild(const QString &folder, const std::function<void()> &body,
                     const std::function<void(pid_t)> &parent = {})
{
    const pid_t child = ::fork();
    if (child == 0) {
        KRCrashReporter reporter(folder);
        if (!reporter.enableCrashReporter())
            ::_exit(90);
        // Nothing may catch what the body throws (the test framework would).
        [&body]() noexcept { body(); }();
        ::_exit(0);
    }
    if (parent)
        parent(child);
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (clock.elapsed() > 20000) {
            ADD_FAILURE() << "the child still runs after 20 seconds: its crash handler hangs";
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        ::usleep(10000);
    }
    return status;
}

KRCrashReport pendingReport(const KRCrashReporter &reporter)
{
    const std::optional<QByteArray> data = reporter.loadPendingCrashReportData();
    EXPECT_TRUE(data.has_value());
    QString error;
    const std::optional<KRCrashReport> report = KRCrashReport::fromData(data.value_or(QByteArray()), &error);
    EXPECT_TRUE(report.has_value()) << error.toStdString();
    return report.value_or(KRCrashReport());
}

volatile bool keepRecursing = true;

__attribute__((noinline)) int overflowStack(int depth)
{
    volatile char filler[1024];
    filler[0] = static_cast<char>(depth);
    return keepRecursing ? overflowStack(depth + 1) + filler[0] : 0;
}

#if defined(__x86_64__)
// Points the stack pointer and the frame pointer at a page that cannot be read, then stores
// through an address that is not even canonical (a general protection fault, reported with
// code 128 and address 0): whoever walks this frame's stack reads from the bad page.
extern "C" void krCrashOnBrokenStack(void *stack, void *target);
extern "C" char krCrashOnBrokenStackFault[];
asm(R"(
    .text
    .globl krCrashOnBrokenStack
    .type krCrashOnBrokenStack, @function
krCrashOnBrokenStack:
    .cfi_startproc
    mov %rdi, %rsp
    mov %rdi, %rbp
    .globl krCrashOnBrokenStackFault
krCrashOnBrokenStackFault:
    movl $1, (%rsi)
    ud2
    .cfi_endproc
    .size krCrashOnBrokenStack, .-krCrashOnBrokenStack
)");
#endif

// "module + 0xoffset" of the instruction at this address, as the report's "Fault" line ends.
QString moduleLocation(const void *address)
{
    Dl_info module {};
    if (::dladdr(address, &module) == 0)
        return {};
    return QStringLiteral("/%1 + 0x%2")
        .arg(QFileInfo(QFile::decodeName(module.dli_fname)).fileName())
        .arg(reinterpret_cast<quintptr>(address) - reinterpret_cast<quintptr>(module.dli_fbase), 0, 16);
}

// The pending report of the child that just ended of the signal (or was killed while it
// reported it), purged once read, its text kept among the artifacts as name.txt: it names the
// signal and the module and offset where the signal found the thread.
KRCrashReport takeReport(KRCrashReporter &reporter, const QString &name, int status, int signal, const QString &module,
                         int endedBy = 0)
{
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == (endedBy ? endedBy : signal)) << status;
    EXPECT_TRUE(reporter.hasPendingCrashReport()) << "no report of " << signal;
    const KRCrashReport report = pendingReport(reporter);
    reporter.purgePendingCrashReport();
    EXPECT_EQ(report.signalNumber(), signal);
    const QString fault = report.value(QStringLiteral("Fault"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/%1 \\+ 0x[0-9a-f]+$").arg(QRegularExpression::escape(module))).match(fault).hasMatch())
        << fault.toStdString() << " is not in " << module.toStdString();
    EXPECT_TRUE(endedBy || !report.backtrace().isEmpty());
    KRTest::writeFile(KRTest::artifactsDir(QStringLiteral("crash")) + QLatin1Char('/') + name + QStringLiteral(".txt"), report.textValue().toUtf8());
    return report;
}

void *inaccessiblePage()
{
    return ::mmap(nullptr, 8192, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

std::atomic<int> allocationsSeenBy{-1};

// Under a sanitizer, an allocation after the crash counts, and then never returns, as if the
// allocator's lock were held by the code that crashed.
void countAllocationAndHang(const volatile void *)
{
    if (allocationsSeenBy.load() >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(allocationsSeenBy.load(), "a", 1);
        for (;;)
            ::pause();
    }
}

void countAllocationAndHang(const volatile void *block, std::size_t)
{
    countAllocationAndHang(block);
}

} // namespace

TEST(KRCrashReporter, EveryCrashLeavesAPendingReportInBoundedTime)
{
    const QString folder = KRTest::makeTempDir();
    KRCrashReporter reporter(folder);
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    int status = 0;
    KRCrashReport report;

#if defined(__x86_64__)
    // A thread other than the main one faults on a broken stack: the kernel needs the thread's
    // own alternate stack to run the handler.
    status = runCrashingChild(folder, [] {
        char *page = static_cast<char *>(inaccessiblePage());
        std::thread([page] { krCrashOnBrokenStack(page + 4096, reinterpret_cast<void *>(0x4141414141414141ULL)); }).join();
    });
    report = takeReport(reporter, QStringLiteral("thread-on-a-broken-stack"), status, SIGSEGV, executable);
    EXPECT_TRUE(report.value(QStringLiteral("Fault")).endsWith(moduleLocation(krCrashOnBrokenStackFault)));
    EXPECT_NE(report.value(QStringLiteral("Thread")), report.value(QStringLiteral("PID")));
#endif

    // A double free that the C library's allocator finds: it aborts holding its lock, which a
    // handler that allocates would wait for forever. abort() sends the signal to its own thread.
    status = runCrashingChild(folder, [] {
        void *block = __libc_malloc(4000);
        void *next = __libc_malloc(4000); // keeps the block from merging with the free space
        __libc_free(block);
        __libc_free(block);
        __libc_free(next);
    });
    report = takeReport(reporter, QStringLiteral("double-free"), status, SIGABRT, QStringLiteral("libc.so.6"));
    EXPECT_EQ(report.value(QStringLiteral("Code")), QStringLiteral("-6"));
    EXPECT_EQ(report.value(QStringLiteral("Sent by")), QStringLiteral("process %1, user %2").arg(report.value(QStringLiteral("PID"))).arg(::getuid()));
    EXPECT_TRUE(report.value(QStringLiteral("Address")).isEmpty());

    // A fault while another thread holds the loader's lock, which the unwinder takes to find a
    // module's unwind tables: the watchdog ends the walk and the report arrives all the same.
    const auto faultWhileTheLoaderIsHeld = [] {
        int ready[2];
        if (::pipe(ready) != 0)
            ::_exit(91);
        std::thread([out = ready[1]] {
            int fd = out;
            ::dl_iterate_phdr([](dl_phdr_info *, std::size_t, void *data) {
                [[maybe_unused]] const ssize_t written = ::write(*static_cast<int *>(data), "x", 1);
                for (;;)
                    ::pause();
                return 0;
            }, &fd);
        }).detach();
        char held;
        if (::read(ready[0], &held, 1) != 1)
            ::_exit(92);
        *static_cast<volatile int *>(inaccessiblePage()) = 1;
    };
    status = runCrashingChild(folder, faultWhileTheLoaderIsHeld);
    takeReport(reporter, QStringLiteral("loader-lock-held"), status, SIGSEGV, executable);

    // Killed while its handler waits there: the next start makes pending what the report holds.
    status = runCrashingChild(folder, faultWhileTheLoaderIsHeld, [&folder](pid_t child) {
        QElapsedTimer clock;
        clock.start();
        const QString live = folder + QStringLiteral("/live.krcrash.tmp");
        while (clock.elapsed() < 10000 && !KRTest::readFile(live).contains("\nBacktrace:\n"))
            ::usleep(1000);
        ::kill(child, SIGKILL);
    });
    EXPECT_FALSE(reporter.hasPendingCrashReport());
    EXPECT_TRUE(reporter.recoverUnfinishedReport());
    EXPECT_FALSE(reporter.recoverUnfinishedReport()) << "recovered twice";
    report = takeReport(reporter, QStringLiteral("killed-while-reporting"), status, SIGSEGV, executable, SIGKILL);
    EXPECT_FALSE(report.value(QStringLiteral("Cut short")).isEmpty());

    // A signal another process sends: reported as sent, and by whom.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    status = runCrashingChild(folder, [&ready] {
        [[maybe_unused]] const ssize_t written = ::write(ready[1], "x", 1);
        for (;;)
            ::pause();
    }, [&ready](pid_t child) {
        pollfd wait {ready[0], POLLIN, 0};
        char started;
        if (::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &started, 1) == 1)
            ::kill(child, SIGSEGV);
    });
    ::close(ready[0]);
    ::close(ready[1]);
    report = takeReport(reporter, QStringLiteral("sent-signal"), status, SIGSEGV, QStringLiteral("libc.so.6"));
    EXPECT_EQ(report.value(QStringLiteral("Code")), QStringLiteral("0"));
    EXPECT_EQ(report.value(QStringLiteral("Sent by")), QStringLiteral("process %1, user %2").arg(::getpid()).arg(::getuid()));
    EXPECT_TRUE(report.value(QStringLiteral("Address")).isEmpty());

    // A report still pending (kept for later; earlier versions named it "pending.krcrash") is
    // never replaced: every further crash, and a report the last run left unfinished, is
    // pending beside it.
    const QByteArray kept = "KRCRASH 1\nSignal: 6 SIGABRT\nBacktrace:\nMaps:\nEnd\n";
    KRTest::writeFile(reporter.pendingReportPath(), kept);
    {
        QFile backdated(reporter.pendingReportPath());
        ASSERT_TRUE(backdated.open(QIODevice::ReadWrite)
                    && backdated.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }
    for (int crash = 0; crash < 2; ++crash) {
        status = runCrashingChild(folder, [] { *static_cast<volatile int *>(inaccessiblePage()) = 1; });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    }
    KRTest::writeFile(folder + QStringLiteral("/live.krcrash.tmp"), "KRCRASH 1\nSignal: 7 SIGBUS\nBacktrace:\n");
    EXPECT_TRUE(reporter.recoverUnfinishedReport());
    const QStringList pending = reporter.pendingReportPaths();
    ASSERT_EQ(pending.size(), 4) << pending.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(KRTest::readFile(reporter.pendingReportPath()), kept);
    QList<int> signalNumbers;
    for (const QString &path : pending) {
        const std::optional<QByteArray> data = KRCrashReporter::loadCrashReportData(path);
        signalNumbers.append(KRCrashReport::fromData(data.value_or(QByteArray())).value_or(KRCrashReport()).signalNumber());
    }
    EXPECT_EQ(signalNumbers.value(0), SIGABRT) << "the oldest first";
    std::sort(signalNumbers.begin(), signalNumbers.end());
    EXPECT_EQ(signalNumbers, QList<int>({SIGABRT, SIGBUS, SIGSEGV, SIGSEGV}));
    EXPECT_TRUE(reporter.purgePendingCrashReport());
}

TEST(KRCrashReporter, TheHandlerAllocatesNothing)
{
    if (!__sanitizer_install_malloc_and_free_hooks)
        GTEST_SKIP() << "allocations are counted through a sanitizer's hooks";
    const QString folder = KRTest::makeTempDir();
    KRCrashReporter reporter(folder);
    int allocations[2];
    ASSERT_EQ(::pipe2(allocations, O_NONBLOCK), 0);
    const int status = runCrashingChild(folder, [&allocations] {
        void *page = inaccessiblePage();
        __sanitizer_install_malloc_and_free_hooks(countAllocationAndHang, countAllocationAndHang);
        allocationsSeenBy.store(allocations[1]);
        *static_cast<volatile int *>(page) = 1;
    });
    char seen[64];
    const ssize_t count = ::read(allocations[0], seen, sizeof seen);
    ::close(allocations[0]);
    ::close(allocations[1]);
    EXPECT_LE(count, 0) << count << " allocations or frees in the handler";
    takeReport(reporter, QStringLiteral("allocations-hang"), status, SIGSEGV, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

TEST(KRCrashReporter, AFaultOnABrokenStackIsReportedWithItsFrames)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the broken stack is made for x86-64";
#else
    const QString folder = KRTest::makeTempDir();
    KRCrashReporter reporter(folder);
    const int status = runCrashingChild(folder, [] {
        char *page = static_cast<char *>(::mmap(nullptr, 8192, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        krCrashOnBrokenStack(page + 4096, reinterpret_cast<void *>(0x4141414141414141ULL));
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    ASSERT_TRUE(reporter.hasPendingCrashReport()) << "the handler died walking the stack";
    const KRCrashReport report = pendingReport(reporter);
    EXPECT_EQ(report.value(QStringLiteral("Code")), QStringLiteral("128"));

    // The child is a copy of this process: the instruction sits at the same address here.
    const auto address = reinterpret_cast<quintptr>(&krCrashOnBrokenStackFault[0]);
    Dl_info module {};
    ASSERT_NE(::dladdr(krCrashOnBrokenStackFault, &module), 0);
    const QString location = QStringLiteral("%1 + 0x%2")
                                 .arg(QFileInfo(QFile::decodeName(module.dli_fname)).fileName())
                                 .arg(address - reinterpret_cast<quintptr>(module.dli_fbase), 0, 16);
    EXPECT_EQ(report.value(QStringLiteral("Instruction")), QStringLiteral("0x%1").arg(address, 0, 16));
    EXPECT_TRUE(report.value(QStringLiteral("Fault")).endsWith(QLatin1Char('/') + location)) << report.value(QStringLiteral("Fault")).toStdString();

    // The frame list begins with the faulting frame and ends where the stack stops making sense.
    const QStringList frames = report.backtrace();
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_TRUE(frames.first().contains(QStringLiteral("tst_KRCrashReporter(")) && frames.first().contains(QStringLiteral("[0x%1]").arg(address, 0, 16)))
        << frames.first().toStdString();
    const QString text = report.textValue();
    EXPECT_TRUE(text.contains(QStringLiteral("  0  ")) && text.contains(QStringLiteral("]  ") + location)) << text.toStdString();
    KRTest::writeFile(KRTest::artifactsDir(QStringLiteral("crash")) + QStringLiteral("/broken-stack.txt"), text.toUtf8());
#endif
}

TEST(KRCrashReporter, FaultLeavesAReportAndDiesOfItsOwnSignal)
{
    const QString folder = KRTest::makeTempDir();
    KRCrashReporter reporter(folder);
    EXPECT_FALSE(reporter.hasPendingCrashReport());

    const int status = runCrashingChild(folder, [] {
        // A page without access: a real fault that no sanitizer intercepts first.
        void *page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int *>(page) = 1;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    ASSERT_TRUE(reporter.hasPendingCrashReport());

    const KRCrashReport report = pendingReport(reporter);
    EXPECT_EQ(report.signalNumber(), SIGSEGV);
    // Walked from the signal's context through the callers, each named.
    const QString frames = report.backtrace().join(QLatin1Char('\n'));
    EXPECT_TRUE(frames.contains(QStringLiteral("runCrashingChild"))) << frames.toStdString();
    const QString text = report.textValue();
    EXPECT_TRUE(text.contains(QStringLiteral("SIGSEGV"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("tst_KRCrashReporter"))) << "frames name their module";

    EXPECT_TRUE(reporter.purgePendingCrashReport());
    EXPECT_FALSE(reporter.hasPendingCrashReport());
}

TEST(KRCrashReporter, AbortUncaughtExceptionAndStackOverflowAreCaptured)
{
    const QString folder = KRTest::makeTempDir();
    KRCrashReporter reporter(folder);

    int status = runCrashingChild(folder, [] { std::abort(); });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_EQ(pendingReport(reporter).signalName(), QStringLiteral("SIGABRT"));
    reporter.purgePendingCrashReport();

    status = runCrashingChild(folder, [] { throw std::runtime_error("the disk is on fire"); });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    const QString exception = pendingReport(reporter).exceptionText();
    EXPECT_TRUE(exception.contains(QStringLiteral("std::runtime_error"))) << exception.toStdString();
    EXPECT_TRUE(exception.contains(QStringLiteral("the disk is on fire")));
    reporter.purgePendingCrashReport();

    // The handler runs on its own stack, so an exhausted stack is still reported.
    status = runCrashingChild(folder, [] { overflowStack(0); });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_TRUE(reporter.hasPendingCrashReport());
}

TEST(KRCrashReporter, NormalExitsAndBrokenPipesLeaveNoReport)
{
    const QString folder = KRTest::makeTempDir();
    KRCrashReporter reporter(folder);

    int status = runCrashingChild(folder, [] {});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(reporter.hasPendingCrashReport());

    status = runCrashingChild(folder, [] {
        std::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (::pipe(fds) != 0)
            ::_exit(91);
        ::close(fds[0]);
        if (::write(fds[1], "x", 1) != -1)
            ::_exit(92);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(reporter.hasPendingCrashReport());
}

TEST(KRCrashReporter, EnablingAgainKeepsAnEarlierPendingReport)
{
    const QString folder = KRTest::makeTempDir();
    KRCrashReporter reporter(folder);
    runCrashingChild(folder, [] { std::abort(); });
    ASSERT_TRUE(reporter.hasPendingCrashReport());

    // Capture for this run must not touch the report of the last one, however often it is
    // switched on.
    const int status = runCrashingChild(folder, [&folder] {
        KRCrashReporter again(folder);
        if (!again.enableCrashReporter() || !again.isEnabled())
            ::_exit(93);
        // A library that takes a signal over is noticed, and enabling again puts it back.
        std::signal(SIGSEGV, SIG_DFL);
        if (again.isEnabled() || !again.enableCrashReporter() || !again.isEnabled())
            ::_exit(94);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(pendingReport(reporter).signalNumber(), SIGABRT);
}

TEST(KRCrashReport, RefusesForeignAndTruncatedData)
{
    QString error;
    EXPECT_FALSE(KRCrashReport::fromData("garbage\n", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(KRCrashReport::fromData({}));
    // Cut off before its end: the handler died half-way.
    EXPECT_FALSE(KRCrashReport::fromData("KRCRASH 1\nSignal: 11 SIGSEGV\nBacktrace:\n"));
    EXPECT_FALSE(KRCrashReport::fromData("KRCRASH 1\nVersion: 1\nBacktrace:\nMaps:\nEnd\n")) << "no signal";

    const auto report = KRCrashReport::fromData(
        "KRCRASH 1\nSignal: 7 SIGBUS\nThread: 42\nBacktrace:\n/opt/k/korvane(+0x10) [0x5010]\nMaps:\n"
        "5000-6000 r-xp 00001000 08:01 1 /opt/k/korvane\nEnd\n");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->signalNumber(), 7);
    // Addresses move between runs; the offset inside the module does not.
    EXPECT_TRUE(report->textValue().contains(QStringLiteral("korvane + 0x1010"))) << report->textValue().toStdString();
}
