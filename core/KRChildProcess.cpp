#include <core/KRChildProcess.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <vector>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// close_range(2)'s flags (linux/close_range.h): work on a private copy of the descriptor table,
// and mark instead of close (Linux 5.11).
constexpr unsigned closeRangeUnshare = 1U << 1;
constexpr unsigned closeRangeCloseOnExec = 1U << 2;
// Where neither close_range nor /proc can be had, the descriptors looked at one by one: at most
// this many.
constexpr long descriptorLoopBound = 65536;

void markCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC))
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Marks the descriptors above standard error listed in /proc/self/fd, read with raw system
// calls; false when the folder cannot be read.
bool markListedDescriptors()
{
    const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    alignas(8) char buffer[4096];
    for (;;) {
        const long length = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (length <= 0) {
            ::close(folder);
            return length == 0;
        }
        for (long offset = 0; offset < length;) {
            // struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
            unsigned short recordLength;
            __builtin_memcpy(&recordLength, buffer + offset + 16, sizeof recordLength);
            const char *name = buffer + offset + 19;
            offset += recordLength;
            long fd = 0;
            bool number = *name != '\0';
            for (const char *c = name; *c && number; ++c) {
                number = *c >= '0' && *c <= '9' && fd < (1L << 30);
                fd = fd * 10 + (*c - '0');
            }
            if (number && fd > STDERR_FILENO && fd != folder)
                markCloseOnExec(static_cast<int>(fd));
        }
    }
}

// Writes the error number into the pipe that tells the starter why the program did not run.
void reportFailure(int pipeEnd, int number)
{
    while (::write(pipeEnd, &number, sizeof number) < 0 && errno == EINTR) {
    }
}

} // namespace

void KRChildProcess::closeDescriptorsOnExec() noexcept
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, STDERR_FILENO + 1U, ~0U, closeRangeUnshare | closeRangeCloseOnExec) == 0)
        return;
#endif
    if (!markListedDescriptors()) {
        rlimit limit{};
        long last = descriptorLoopBound;
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
            && static_cast<long>(limit.rlim_cur) < last)
            last = static_cast<long>(limit.rlim_cur);
        for (long fd = STDERR_FILENO + 1; fd < last; ++fd)
            markCloseOnExec(static_cast<int>(fd));
    }
}

void KRChildProcess::setChildProcessModifier(QProcess &process, std::function<void()> modifier)
{
    process.setChildProcessModifier([modifier = std::move(modifier)] {
        if (modifier)
            modifier();
        closeDescriptorsOnExec();
    });
}

bool KRChildProcess::startDetached(const QString &program, const QStringList &arguments, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return fail(QStringLiteral("%1 was not found").arg(program));
    // Everything the new process needs is made before it is forked: after the fork it may only
    // make system calls (another thread may have held the allocator's lock).
    std::vector<QByteArray> encoded{QFile::encodeName(path)};
    for (const QString &argument : arguments)
        encoded.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const char *file = encoded.front().constData();

    // Closed on exec: the program running closes it; a failure writes its error number first.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int number = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail(QString::fromLocal8Bit(std::strerror(number)));
    }
    if (middle == 0) {
        // A session of its own, started by a process that ends at once: the program is nobody's
        // child here, and no signal meant for the application's terminal reaches it.
        ::setsid();
        const pid_t started = ::fork();
        if (started != 0) {
            if (started < 0)
                reportFailure(report[1], errno);
            ::_exit(started < 0 ? 1 : 0);
        }
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &standard, nullptr);
        closeDescriptorsOnExec();
        ::execv(file, argv.data());
        reportFailure(report[1], errno);
        ::_exit(127);
    }
    ::close(report[1]);
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    int number = 0;
    ssize_t length;
    while ((length = ::read(report[0], &number, sizeof number)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (length == sizeof number)
        return fail(QStringLiteral("%1 could not be run: %2").arg(path, QString::fromLocal8Bit(std::strerror(number))));
    return true;
}
