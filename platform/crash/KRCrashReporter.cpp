#include "KRCrashReporter.h"

#include "KRCrashReport.h"

#include <platform/foundation/KRPaths.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <new>
#include <type_traits>
#include <typeinfo>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

namespace {

// Everything the handler touches is prepared beforehand in these fixed buffers.
constexpr int KRCrashReporterSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t KRCrashReporterStackSize = 128 * 1024;

std::atomic<int> crashReporterFd{-1};
std::atomic<bool> crashReporterInHandler{false};
std::atomic<bool> crashReporterInstalled{false};
std::atomic<long> crashReporterThread{0}; // the thread whose report is being written
std::atomic<int> crashReporterSignal{0};
// Seconds the handler has to finish the report before the watchdog finishes it.
constexpr unsigned CrashWatchdogSeconds = 3;
char crashReporterHeader[4096];
char crashReporterTemporaryPath[4096];
// The names the report may take, tried in order: a pending report already there is never
// replaced (link fails where rename would replace).
constexpr int CrashPendingNames = 4;
char crashReporterPendingPaths[CrashPendingNames][4096];
char crashReporterException[1024];

void crashWrite(int fd, const char *text, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void crashWrite(int fd, const char *text)
{
    crashWrite(fd, text, std::strlen(text));
}

void crashWriteNumber(int fd, unsigned long long value, unsigned base)
{
    char digits[32];
    int n = 0;
    do {
        const unsigned digit = static_cast<unsigned>(value % base);
        digits[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value != 0 && n < 32);
    if (base == 16)
        crashWrite(fd, "0x");
    while (n > 0)
        crashWrite(fd, &digits[--n], 1);
}

const char *crashSignalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "SIGNAL";
    }
}

void crashReraise(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // The signal stays blocked until the handler returns; it is then delivered again with the
    // default action (a fault that returns re-executes the faulting instruction as well).
    ::raise(signal);
}

// Another thread that faults while a report is being written waits for it (bounded, in case
// the writer is stuck), and then dies of its own signal.
void crashWaitForTheReport(int signal)
{
    struct timespec pause {10, 0};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    crashReraise(signal);
}

// The unwinder, loaded once when capture is enabled and never inside the handler. It is kept
// out of the process's global symbols: its copies of the C++ exception entry points must not
// take over from the compiler's own.
#define KR_UNWIND_NAME(name) KR_UNWIND_TEXT(name)
#define KR_UNWIND_TEXT(name) #name
struct CrashUnwinder
{
    decltype(&unw_tdep_getcontext) getContext = nullptr;
    decltype(&unw_init_local) initLocal = nullptr;
    decltype(&unw_init_local2) initLocal2 = nullptr;
    decltype(&unw_step) step = nullptr;
    decltype(&unw_get_reg) getRegister = nullptr;
    decltype(&unw_set_caching_policy) setCachingPolicy = nullptr;
    unw_addr_space_t *localAddressSpace = nullptr;
};
CrashUnwinder crashUnwinder;

bool loadCrashUnwinder()
{
    void *library = nullptr;
    for (const char *name : {"libunwind.so.8", "libunwind.so"}) {
        if ((library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)))
            break;
    }
    if (!library)
        return false;
    CrashUnwinder unwinder;
    const auto find = [library](auto &function, const char *name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
        return function != nullptr;
    };
    if (!find(unwinder.getContext, KR_UNWIND_NAME(unw_tdep_getcontext))
        || !find(unwinder.initLocal, KR_UNWIND_NAME(unw_init_local))
        || !find(unwinder.initLocal2, KR_UNWIND_NAME(unw_init_local2))
        || !find(unwinder.step, KR_UNWIND_NAME(unw_step))
        || !find(unwinder.getRegister, KR_UNWIND_NAME(unw_get_reg))
        || !find(unwinder.setCachingPolicy, KR_UNWIND_NAME(unw_set_caching_policy))
        || !find(unwinder.localAddressSpace, KR_UNWIND_NAME(unw_local_addr_space))) {
        ::dlclose(library);
        return false;
    }
    // No shared cache: its lock could be held by the code that faulted.
    unwinder.setCachingPolicy(*unwinder.localAddressSpace, UNW_CACHE_NONE);
    // One walk here sets the unwinder up, so the handler's walk finds it ready.
    unw_context_t context;
    unw_cursor_t cursor;
    if (unwinder.getContext(&context) == 0 && unwinder.initLocal(&cursor, &context) == 0) {
        for (int i = 0; i < 4 && unwinder.step(&cursor) > 0; ++i) {
        }
    }
    crashUnwinder = unwinder;
    return true;
}

unsigned long long crashInstructionAddress(const void *context)
{
    if (!context)
        return 0;
    const auto *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<unsigned long long>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

unsigned long long crashStackPointer(const void *context)
{
    if (!context)
        return 0;
    const auto *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return static_cast<unsigned long long>(uc->uc_mcontext.sp);
#else
    (void)uc;
    return 0;
#endif
}

// The frames of the crash, from the signal's context. The walk only records their addresses;
// the module holding each is read afterwards from /proc/self/maps, and the procedure names are
// found at the next start from the module files (KRCrashReport): naming them here would read
// those files and allocate.
constexpr int CrashMaximumFrames = 64;
struct CrashFrame
{
    unsigned long long address;
    // The mapped file holding the address, when one does.
    char module[256];
    unsigned long long moduleOffset;
    bool inModule;
};
CrashFrame crashFrames[CrashMaximumFrames + 1]; // the last is the faulting instruction's own
std::atomic<int> crashFrameCount{0}; // frames walked so far, each recorded before it counts
// Who writes the frames and the rest of the report: the handler once its walk ends, or the
// watchdog when the walk does not end in time, whichever comes first.
std::atomic<bool> crashRestClaimed{false};
std::atomic<int> crashWatchdogRounds{0};
sigjmp_buf crashWalkEnd;

void crashWalkFault(int signal)
{
    if (crashReporterThread.load() != static_cast<long>(::syscall(SYS_gettid)))
        crashWaitForTheReport(signal);
    siglongjmp(crashWalkEnd, 1);
}

// Walks the stack from the context with the unwinder (its local stepping, which neither
// allocates nor names procedures); a fault while reading a broken frame ends the walk with the
// frames found so far.
void crashWalk(void *context)
{
#if defined(__x86_64__)
    // Here the kernel's signal context is the unwinder's context.
    if (!context || !crashUnwinder.initLocal2)
        return;
    struct sigaction guard {}, savedSegv {}, savedBus {};
    guard.sa_handler = crashWalkFault;
    guard.sa_flags = SA_ONSTACK | SA_NODEFER;
    sigemptyset(&guard.sa_mask);
    ::sigaction(SIGSEGV, &guard, &savedSegv);
    ::sigaction(SIGBUS, &guard, &savedBus);
    sigset_t faults, saved;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    sigaddset(&faults, SIGBUS);
    if (sigsetjmp(crashWalkEnd, 1) == 0) { // a fault comes back here with the mask as it was
        ::pthread_sigmask(SIG_UNBLOCK, &faults, &saved);
        unw_cursor_t cursor;
        if (crashUnwinder.initLocal2(&cursor, static_cast<unw_context_t *>(context), UNW_INIT_SIGNAL_FRAME) == 0) {
            do {
                unw_word_t address = 0;
                if (crashUnwinder.getRegister(&cursor, UNW_REG_IP, &address) != 0 || address == 0)
                    break;
                const int count = crashFrameCount.load(std::memory_order_relaxed);
                crashFrames[count].address = address;
                crashFrameCount.store(count + 1, std::memory_order_release);
            } while (crashFrameCount.load(std::memory_order_relaxed) < CrashMaximumFrames && crashUnwinder.step(&cursor) > 0);
        }
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    ::sigaction(SIGSEGV, &savedSegv, nullptr);
    ::sigaction(SIGBUS, &savedBus, nullptr);
#else
    (void)context;
#endif
}

// One reading of /proc/self/maps names the module of each frame: "start-end perms offset dev
// inode path", the module offset being the address's distance from the start plus the file
// offset of the mapping.
unsigned long long crashParseHex(const char *&p)
{
    unsigned long long value = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
        else
            return value;
    }
}

void crashMatchMapping(const char *line, CrashFrame *frames, int count)
{
    const char *p = line;
    const unsigned long long start = crashParseHex(p);
    if (*p++ != '-')
        return;
    const unsigned long long end = crashParseHex(p);
    int field = 0; // skip perms, then read the offset, then skip dev and inode
    unsigned long long offset = 0;
    while (*p && field < 4) {
        while (*p == ' ')
            ++p;
        if (field == 1)
            offset = crashParseHex(p);
        while (*p && *p != ' ')
            ++p;
        ++field;
    }
    while (*p == ' ')
        ++p;
    for (int i = 0; i < count; ++i) {
        CrashFrame &frame = frames[i];
        if (frame.inModule || frame.address < start || frame.address >= end || !*p)
            continue;
        frame.inModule = true;
        frame.moduleOffset = frame.address - start + offset;
        std::size_t n = 0;
        while (p[n] && n < sizeof frame.module - 1) {
            frame.module[n] = p[n];
            ++n;
        }
        frame.module[n] = 0;
    }
}

void crashFindModules(CrashFrame *frames, int count)
{
    for (int i = 0; i < count; ++i)
        frames[i].inModule = false;
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char buffer[4096];
    char line[512];
    std::size_t used = 0;
    ssize_t n;
    while ((n = ::read(maps, buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                line[used] = 0;
                crashMatchMapping(line, frames, count);
                used = 0;
            } else if (used < sizeof line - 1) {
                line[used++] = buffer[i]; // a longer path is cut; the numbers come first
            }
        }
    }
    ::close(maps);
}

// "module + 0xoffset", or the bare address outside every mapped file.
void crashWriteLocation(int fd, const CrashFrame &frame)
{
    if (!frame.inModule) {
        crashWriteNumber(fd, frame.address, 16);
        crashWrite(fd, " (outside every module)");
        return;
    }
    crashWrite(fd, frame.module);
    crashWrite(fd, " + ");
    crashWriteNumber(fd, frame.moduleOffset, 16);
}

// "module(+0xoffset) [0xaddress]", "??() [0xaddress]" outside every module. The next start
// puts the procedure's name before the offset (KRCrashReport).
void crashWriteFrame(int fd, const CrashFrame &frame)
{
    crashWrite(fd, frame.inModule ? frame.module : "??");
    crashWrite(fd, "(");
    if (frame.inModule) {
        crashWrite(fd, "+");
        crashWriteNumber(fd, frame.moduleOffset, 16);
    }
    crashWrite(fd, ") [");
    crashWriteNumber(fd, frame.address, 16);
    crashWrite(fd, "]\n");
}

void crashWriteSigned(int fd, long long value)
{
    if (value < 0)
        crashWrite(fd, "-");
    crashWriteNumber(fd, value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value), 10);
}

// The frames found so far, the memory map and the end mark; then the report is pending.
// The finished report becomes pending under a name no other report has, so that one kept
// from an earlier crash stays. Where the file system has no links, a name is taken with an
// exclusive create and the report moved onto it.
void crashMakePending()
{
    for (const char *path : crashReporterPendingPaths) {
        if (::link(crashReporterTemporaryPath, path) == 0) {
            ::unlink(crashReporterTemporaryPath);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    for (const char *path : crashReporterPendingPaths) {
        const int taken = ::open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (taken >= 0) {
            ::close(taken);
            ::rename(crashReporterTemporaryPath, path);
            return;
        }
    }
    // Every name is taken: the report stays as the unfinished one, recovered at the next start.
}

void crashFinishReport(int fd)
{
    int count = crashFrameCount.load(std::memory_order_acquire);
    const CrashFrame &fault = crashFrames[CrashMaximumFrames];
    if (count == 0 && fault.address) // no unwinder, or not even the first frame: the fault's
        crashFrames[count++].address = fault.address;
    crashFindModules(crashFrames, count);
    for (int i = 0; i < count; ++i)
        crashWriteFrame(fd, crashFrames[i]);
    crashWrite(fd, "Maps:\n");
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(maps, buffer, sizeof buffer)) > 0)
            crashWrite(fd, buffer, static_cast<std::size_t>(n));
        ::close(maps);
    }
    crashWrite(fd, "End\n");
    ::fsync(fd);
    crashMakePending();
}

void crashUnblock(int signal)
{
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

// Ends the process with the crash's own signal, from whichever thread runs this.
[[noreturn]] void crashEndProcess(int signal)
{
    crashReraise(signal);
    crashUnblock(signal); // pending until here in a thread that was handling it
    ::_exit(128 + signal);
}

// The handler's time is bounded: a walk stuck on a lock the crashed code held (the loader's,
// taken by the unwinder to find a module's unwind tables), or on a stack it cannot make sense
// of, is cut short here. The report gets the frames found so far and becomes pending, and the
// process ends. A handler already writing its frames gets one more round.
void crashWatchdog(int)
{
    const int signal = crashReporterSignal.load();
    if (!crashRestClaimed.exchange(true)) {
        crashFinishReport(crashReporterFd.load());
    } else if (crashWatchdogRounds.fetch_add(1) == 0) {
        ::alarm(CrashWatchdogSeconds);
        return;
    }
    crashEndProcess(signal);
}

void crashStartWatchdog()
{
    struct sigaction watchdog {};
    watchdog.sa_handler = crashWatchdog;
    watchdog.sa_flags = SA_ONSTACK;
    sigfillset(&watchdog.sa_mask);
    ::sigaction(SIGALRM, &watchdog, nullptr);
    crashUnblock(SIGALRM); // the alarm goes to the process: this thread, at least, takes it
    ::alarm(CrashWatchdogSeconds);
}

void crashHandler(int signal, siginfo_t *info, void *context)
{
    const long thread = static_cast<long>(::syscall(SYS_gettid));
    if (crashReporterInHandler.exchange(true)) {
        if (crashReporterThread.load() != thread && crashReporterThread.load() != 0)
            crashWaitForTheReport(signal);
        crashReraise(signal);
        return;
    }
    crashReporterThread.store(thread);
    crashReporterSignal.store(signal);
    const int fd = crashReporterFd.load();
    if (fd >= 0) {
        crashStartWatchdog();
        crashWrite(fd, crashReporterHeader);
        crashWrite(fd, "Signal: ");
        crashWriteNumber(fd, static_cast<unsigned>(signal), 10);
        crashWrite(fd, " ");
        crashWrite(fd, crashSignalName(signal));
        crashWrite(fd, "\nCode: ");
        crashWriteSigned(fd, info ? info->si_code : 0);
        if (info && info->si_code <= 0) {
            // Sent (kill, tgkill, abort, sigqueue), not raised by a fault: there is no faulting
            // address, and the sender is known.
            crashWrite(fd, "\nSent by: ");
            if (info->si_code == SI_USER || info->si_code == SI_TKILL || info->si_code == SI_QUEUE) {
                crashWrite(fd, "process ");
                crashWriteNumber(fd, static_cast<unsigned long long>(info->si_pid), 10);
                crashWrite(fd, ", user ");
                crashWriteNumber(fd, static_cast<unsigned long long>(info->si_uid), 10);
            } else {
                crashWrite(fd, "the system");
            }
        } else {
            crashWrite(fd, "\nAddress: ");
            crashWriteNumber(fd, reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16);
        }
        crashWrite(fd, "\nThread: ");
        crashWriteNumber(fd, static_cast<unsigned long long>(thread), 10);
        // The faulting instruction first, from the context alone: whatever the stack holds,
        // the report names where the crash happened.
        CrashFrame &fault = crashFrames[CrashMaximumFrames];
        fault.address = crashInstructionAddress(context);
        if (fault.address) {
            crashWrite(fd, "\nInstruction: ");
            crashWriteNumber(fd, fault.address, 16);
            crashWrite(fd, "\nStack pointer: ");
            crashWriteNumber(fd, crashStackPointer(context), 16);
            crashFindModules(&fault, 1);
            crashWrite(fd, "\nFault: ");
            crashWriteLocation(fd, fault);
        }
        if (crashReporterException[0]) {
            crashWrite(fd, "\nException: ");
            crashWrite(fd, crashReporterException);
        }
        crashWrite(fd, "\nBacktrace:\n");
        crashWalk(context);
        if (crashRestClaimed.exchange(true)) {
            // The watchdog took over the report and ends the process.
            for (;;)
                ::pause();
        }
        crashFinishReport(fd);
        ::alarm(0);
    }
    crashReraise(signal);
}

void crashTerminate()
{
    // Normal context: formatting may allocate here, the signal handler only copies the text.
    const char *typeName = "unknown";
    char *demangled = nullptr;
    if (const std::type_info *type = abi::__cxa_current_exception_type()) {
        int status = 0;
        demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        typeName = demangled && status == 0 ? demangled : type->name();
    }
    QByteArray text = QByteArray("uncaught exception of type ") + typeName;
    std::free(demangled);
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception &e) {
            text += QByteArray(": ") + e.what();
        } catch (...) {
        }
    }
    text.replace('\n', ' ');
    std::strncpy(crashReporterException, text.constData(), sizeof crashReporterException - 1);
    std::abort();
}

std::size_t crashGuardSize()
{
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

bool crashHasAlternateStack()
{
    stack_t current {};
    return ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= KRCrashReporterStackSize;
}

// An alternate signal stack for the calling thread, above a page that cannot be touched so that
// a handler running out of it faults instead of writing over other memory. Returns the mapping
// to take down when the thread ends; null when the thread has a large enough one already or
// none could be made.
void *crashInstallAlternateStack()
{
    if (crashHasAlternateStack())
        return nullptr;
    const std::size_t guard = crashGuardSize();
    void *memory = ::mmap(nullptr, guard + KRCrashReporterStackSize, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    ::mprotect(memory, guard, PROT_NONE);
    stack_t stack {};
    stack.ss_sp = static_cast<char *>(memory) + guard;
    stack.ss_size = KRCrashReporterStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, guard + KRCrashReporterStackSize);
        return nullptr;
    }
    return memory;
}

void crashRemoveAlternateStack(void *memory)
{
    if (!memory)
        return;
    const std::size_t guard = crashGuardSize();
    stack_t current {};
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == static_cast<char *>(memory) + guard) {
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
    ::munmap(memory, guard + KRCrashReporterStackSize);
}

// A thread's alternate stack, from before its routine runs until it returns or the thread exits
// (pthread_exit and cancellation unwind through here).
class CrashThreadAlternateStack
{
public:
    CrashThreadAlternateStack() : m_memory(crashInstallAlternateStack()) {}
    ~CrashThreadAlternateStack() { crashRemoveAlternateStack(m_memory); }
    CrashThreadAlternateStack(const CrashThreadAlternateStack &) = delete;
    CrashThreadAlternateStack &operator=(const CrashThreadAlternateStack &) = delete;

private:
    void *m_memory;
};

struct CrashThreadStart
{
    void *(*routine)(void *);
    void *argument;
};

void *crashThreadStart(void *data)
{
    const CrashThreadStart start = *static_cast<CrashThreadStart *>(data);
    delete static_cast<CrashThreadStart *>(data);
    const CrashThreadAlternateStack stack;
    return start.routine(start.argument);
}

bool copyPath(char *target, std::size_t size, const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (static_cast<std::size_t>(bytes.size()) >= size)
        return false;
    std::memcpy(target, bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
    return true;
}

} // namespace

// Every thread of the process, whoever starts it (Korvane, Qt and its pools, the libraries),
// gets an alternate signal stack before its routine runs: without one the kernel cannot run the
// crash handler for a thread whose stack is exhausted or broken, and the process dies without a
// report. This definition stands in for the C library's in the whole process (the executable's
// symbols come first) and hands every thread on to the next one, the C library's or a
// sanitizer's.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *), void *argument) noexcept
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (!next)
        return EAGAIN;
    auto *start = new (std::nothrow) CrashThreadStart {routine, argument};
    if (!start)
        return next(thread, attributes, routine, argument);
    const int result = next(thread, attributes, crashThreadStart, start);
    if (result != 0)
        delete start;
    return result;
}

KRCrashReporter &KRCrashReporter::sharedReporter()
{
    static KRCrashReporter reporter(KRPaths::applicationSupportDirectory() + QStringLiteral("/CrashReports"));
    return reporter;
}

KRCrashReporter::KRCrashReporter(const QString &reportDirectory)
    : m_directory(QDir::cleanPath(reportDirectory))
{
}

QString KRCrashReporter::pendingReportPath() const
{
    return m_directory + QStringLiteral("/pending.krcrash");
}

QString KRCrashReporter::liveReportPath() const
{
    return m_directory + QStringLiteral("/live.krcrash.tmp");
}

QStringList KRCrashReporter::newPendingReportPaths() const
{
    const QString stem = QStringLiteral("%1/pending-%2-%3")
                             .arg(m_directory, QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")))
                             .arg(::getpid());
    QStringList paths {stem + QStringLiteral(".krcrash")};
    for (int n = 2; n <= CrashPendingNames; ++n)
        paths.append(QStringLiteral("%1-%2.krcrash").arg(stem).arg(n));
    return paths;
}

QStringList KRCrashReporter::pendingReportPaths() const
{
    // "pending.krcrash" (the one name of earlier versions) and "pending-….krcrash".
    const QFileInfoList files = QDir(m_directory).entryInfoList({QStringLiteral("pending*.krcrash")}, QDir::Files | QDir::Hidden);
    QList<QFileInfo> sorted(files.begin(), files.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const QFileInfo &a, const QFileInfo &b) {
        const qint64 left = a.lastModified().toMSecsSinceEpoch(), right = b.lastModified().toMSecsSinceEpoch();
        return left != right ? left < right : a.fileName() < b.fileName();
    });
    QStringList paths;
    for (const QFileInfo &file : sorted)
        paths.append(file.filePath());
    return paths;
}

bool KRCrashReporter::hasPendingCrashReport() const
{
    return !pendingReportPaths().isEmpty();
}

std::optional<QByteArray> KRCrashReporter::loadCrashReportData(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return file.readAll();
}

std::optional<QByteArray> KRCrashReporter::loadPendingCrashReportData(QString *error) const
{
    const QStringList paths = pendingReportPaths();
    if (paths.isEmpty()) {
        if (error)
            *error = QStringLiteral("There is no pending crash report");
        return std::nullopt;
    }
    return loadCrashReportData(paths.last(), error);
}

bool KRCrashReporter::purgeCrashReport(const QString &path)
{
    QFile::remove(path);
    return !QFileInfo::exists(path);
}

bool KRCrashReporter::purgePendingCrashReport()
{
    for (const QString &path : pendingReportPaths())
        purgeCrashReport(path);
    return !hasPendingCrashReport();
}

bool KRCrashReporter::recoverUnfinishedReport()
{
    QFile live(liveReportPath());
    if (!live.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = KRCrashReport::completedData(live.readAll());
    live.close();
    if (data.isEmpty())
        return false;
    // A name of its own: the pending reports already there stay.
    for (const QString &path : newPendingReportPaths()) {
        QFile pending(path);
        if (!pending.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue;
        if (pending.write(data) != data.size() || !pending.flush()) {
            pending.remove();
            return false;
        }
        pending.close();
        live.remove();
        return true;
    }
    return false;
}

bool KRCrashReporter::isEnabled() const
{
    if (!crashReporterInstalled.load() || std::strcmp(crashReporterTemporaryPath, QFile::encodeName(liveReportPath()).constData()) != 0)
        return false;
    // Another library may have taken a signal over since.
    for (int signal : KRCrashReporterSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || !(current.sa_flags & SA_SIGINFO) || current.sa_sigaction != crashHandler)
            return false;
    }
    return true;
}

bool KRCrashReporter::enableCrashReporter(QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!QDir().mkpath(m_directory))
        return fail(QStringLiteral("Cannot create the folder %1").arg(m_directory));
    QFile::setPermissions(m_directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    char temporaryPath[sizeof crashReporterTemporaryPath];
    char pendingPaths[CrashPendingNames][sizeof crashReporterPendingPaths[0]];
    const QStringList names = newPendingReportPaths();
    bool copied = copyPath(temporaryPath, sizeof temporaryPath, liveReportPath());
    for (int n = 0; n < CrashPendingNames; ++n)
        copied = copied && copyPath(pendingPaths[n], sizeof pendingPaths[n], names.at(n));
    if (!copied)
        return fail(QStringLiteral("The crash report folder's path is too long"));
    const int fd = ::open(temporaryPath, O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(QStringLiteral("Cannot create %1: %2").arg(QFile::decodeName(temporaryPath), QString::fromLocal8Bit(std::strerror(errno))));

    struct utsname system {};
    ::uname(&system);
    const QString version = QCoreApplication::instance() && !QCoreApplication::applicationVersion().isEmpty()
        ? QCoreApplication::applicationVersion() : QStringLiteral(KR_VERSION_TEXT);
    const QByteArray header = QStringLiteral("KRCRASH 1\nVersion: %1\nOS: %2 %3 %4\nExecutable: %5\nPID: %6\n")
                                  .arg(version, QString::fromLocal8Bit(system.sysname), QString::fromLocal8Bit(system.release),
                                       QString::fromLocal8Bit(system.machine), QCoreApplication::applicationFilePath())
                                  .arg(::getpid())
                                  .toUtf8()
                                  .left(sizeof crashReporterHeader - 1);

    // Swap in the new destination with the handler held off, so it never sees half of it.
    crashReporterInHandler.store(true);
    const int previous = crashReporterFd.exchange(-1);
    if (previous >= 0)
        ::close(previous);
    std::memcpy(crashReporterHeader, header.constData(), static_cast<std::size_t>(header.size()) + 1);
    std::memcpy(crashReporterTemporaryPath, temporaryPath, sizeof temporaryPath);
    std::memcpy(crashReporterPendingPaths, pendingPaths, sizeof pendingPaths);
    crashReporterException[0] = 0;
    crashReporterFd.store(fd);
    crashReporterInHandler.store(false);

    if (!crashReporterInstalled.exchange(true)) {
        loadCrashUnwinder(); // without it, a report names the faulting instruction only
        installAlternateStackForCurrentThread();
        std::set_terminate(crashTerminate);
    }
    // (Again when enabled again: a library may have replaced a handler meanwhile.)
    struct sigaction action {};
    action.sa_sigaction = crashHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : KRCrashReporterSignals)
        ::sigaction(signal, &action, nullptr);
    return true;
}

bool KRCrashReporter::installAlternateStackForCurrentThread()
{
    // Kept as long as the thread runs (the threads started through pthread_create have theirs).
    return crashHasAlternateStack() || crashInstallAlternateStack() != nullptr;
}
