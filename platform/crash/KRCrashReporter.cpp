#include "KRCrashReporter.h"

#include <platform/foundation/KRPaths.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <type_traits>
#include <typeinfo>

#include <dlfcn.h>
#include <fcntl.h>
#include <setjmp.h>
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
char crashReporterHeader[4096];
char crashReporterTemporaryPath[4096];
char crashReporterPendingPath[4096];
char crashReporterException[1024];
thread_local void *crashReporterAlternateStack = nullptr; // reachable for leak checkers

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
    decltype(&unw_get_proc_name) procedureName = nullptr;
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
        || !find(unwinder.procedureName, KR_UNWIND_NAME(unw_get_proc_name))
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
        char name[64];
        unw_word_t offset = 0;
        unwinder.procedureName(&cursor, name, sizeof name, &offset);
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

// The frames of the crash, from the signal's context. The handler writes them after the walk,
// so the fixed buffers below are all it keeps.
constexpr int CrashMaximumFrames = 64;
struct CrashFrame
{
    unsigned long long address;
    char symbol[192];
    unsigned long long symbolOffset;
    // The mapped file holding the address, when one does.
    char module[256];
    unsigned long long moduleOffset;
    bool inModule;
};
CrashFrame crashFrames[CrashMaximumFrames + 1]; // the last is the faulting instruction's own
sigjmp_buf crashWalkEnd;

void crashWalkFault(int signal)
{
    if (crashReporterThread.load() != static_cast<long>(::syscall(SYS_gettid)))
        crashWaitForTheReport(signal);
    siglongjmp(crashWalkEnd, 1);
}

// Walks the stack from the context with the unwinder; a fault while reading a broken frame
// ends the walk with the frames found so far. Returns how many there are.
int crashWalk(void *context)
{
#if defined(__x86_64__)
    // Here the kernel's signal context is the unwinder's context.
    if (!context || !crashUnwinder.initLocal2)
        return 0;
    volatile int count = 0;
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
                CrashFrame &frame = crashFrames[count];
                frame.address = address;
                frame.symbol[0] = 0;
                frame.symbolOffset = 0;
                count = count + 1;
                unw_word_t offset = 0;
                if (crashUnwinder.procedureName(&cursor, frame.symbol, sizeof frame.symbol, &offset) == 0)
                    frame.symbolOffset = offset;
                else
                    frame.symbol[0] = 0;
            } while (count < CrashMaximumFrames && crashUnwinder.step(&cursor) > 0);
        }
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    ::sigaction(SIGSEGV, &savedSegv, nullptr);
    ::sigaction(SIGBUS, &savedBus, nullptr);
    return count;
#else
    (void)context;
    return 0;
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

// As the report has always listed frames: "module(symbol+0xoffset) [0xaddress]", the offset
// inside the module when the symbol is unknown.
void crashWriteFrame(int fd, const CrashFrame &frame)
{
    crashWrite(fd, frame.inModule ? frame.module : "??");
    crashWrite(fd, "(");
    if (frame.symbol[0]) {
        crashWrite(fd, frame.symbol);
        crashWrite(fd, "+");
        crashWriteNumber(fd, frame.symbolOffset, 16);
    } else if (frame.inModule) {
        crashWrite(fd, "+");
        crashWriteNumber(fd, frame.moduleOffset, 16);
    }
    crashWrite(fd, ") [");
    crashWriteNumber(fd, frame.address, 16);
    crashWrite(fd, "]\n");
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
    const int fd = crashReporterFd.load();
    if (fd >= 0) {
        crashWrite(fd, crashReporterHeader);
        crashWrite(fd, "Signal: ");
        crashWriteNumber(fd, static_cast<unsigned>(signal), 10);
        crashWrite(fd, " ");
        crashWrite(fd, crashSignalName(signal));
        crashWrite(fd, "\nCode: ");
        crashWriteNumber(fd, static_cast<unsigned>(info ? info->si_code : 0), 10);
        crashWrite(fd, "\nAddress: ");
        crashWriteNumber(fd, reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16);
        crashWrite(fd, "\nThread: ");
        crashWriteNumber(fd, static_cast<unsigned long long>(thread), 10);
        // The faulting instruction first, from the context alone: whatever the stack holds,
        // the report names where the crash happened.
        CrashFrame &fault = crashFrames[CrashMaximumFrames];
        fault.address = crashInstructionAddress(context);
        fault.symbol[0] = 0;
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
        int count = crashWalk(context);
        if (count == 0 && fault.address) // no unwinder, or not even the first frame: the fault's
            crashFrames[count++] = fault;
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
        ::rename(crashReporterTemporaryPath, crashReporterPendingPath);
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

bool copyPath(char *target, std::size_t size, const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (static_cast<std::size_t>(bytes.size()) >= size)
        return false;
    std::memcpy(target, bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
    return true;
}

} // namespace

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

bool KRCrashReporter::hasPendingCrashReport() const
{
    return QFileInfo(pendingReportPath()).isFile();
}

std::optional<QByteArray> KRCrashReporter::loadPendingCrashReportData(QString *error) const
{
    QFile file(pendingReportPath());
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return file.readAll();
}

bool KRCrashReporter::purgePendingCrashReport()
{
    QFile::remove(pendingReportPath());
    return !hasPendingCrashReport();
}

bool KRCrashReporter::isEnabled() const
{
    if (!crashReporterInstalled.load() || std::strcmp(crashReporterPendingPath, QFile::encodeName(pendingReportPath()).constData()) != 0)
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
    char pendingPath[sizeof crashReporterPendingPath];
    if (!copyPath(temporaryPath, sizeof temporaryPath, m_directory + QStringLiteral("/live.krcrash.tmp"))
        || !copyPath(pendingPath, sizeof pendingPath, pendingReportPath()))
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
    std::memcpy(crashReporterPendingPath, pendingPath, sizeof pendingPath);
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
    stack_t current {};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= KRCrashReporterStackSize)
        return true;
    // Lives as long as the thread may run; a thread that ends leaves it behind, which is bounded
    // by the few long-lived threads that ask.
    stack_t stack {};
    stack.ss_sp = std::malloc(KRCrashReporterStackSize);
    if (!stack.ss_sp)
        return false;
    stack.ss_size = KRCrashReporterStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        std::free(stack.ss_sp);
        return false;
    }
    crashReporterAlternateStack = stack.ss_sp;
    return true;
}
