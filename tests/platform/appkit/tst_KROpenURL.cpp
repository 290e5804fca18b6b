#include <platform/appkit/KROpenURL.h>

#include <KRTestSupport.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

namespace {

// What each descriptor of this process is ("socket:[1234]", "pipe:[99]", a path), by number.
std::map<int, QString> ownDescriptors()
{
    std::map<int, QString> descriptors;
    const QString folder = QStringLiteral("/proc/self/fd");
    for (const QString &entry : QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(folder + QLatin1Char('/') + entry);
        if (!target.isEmpty())
            descriptors[entry.toInt()] = target;
    }
    return descriptors;
}

} // namespace

// The desktop's opener that the application starts (a browser for a link of the help or the
// news, the program for a resource) holds the application's standard input, output and error and
// none of its other descriptors, which are many and not closed on exec (the web engine's channels
// and shared memory, the DevTools listener, the run log); it runs in a session of its own, not as
// the application's child, and is handed the address exactly. Without an opener on the path, or
// for a relative address, nothing is started and the service says so.
TEST(KRDesktopOpenURLService, theOpenerHoldsOnlyStandardDescriptorsAndGetsTheAddress)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    const int high = ::fcntl(pipeEnds[1], F_DUPFD, 300);
    ASSERT_GE(high, 0);
    const auto closeAll = qScopeGuard([&] {
        for (const int fd : {pipeEnds[0], pipeEnds[1], listening, high})
            ::close(fd);
    });
    QStringList held;
    const std::map<int, QString> ours = ownDescriptors();
    for (const int fd : {pipeEnds[0], pipeEnds[1], listening, high}) {
        ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        held.append(ours.at(fd));
    }

    // A stand-in opener first on the path: it writes down its descriptors, its parent and its
    // arguments.
    const QString folder = KRTest::makeTempDir(QStringLiteral("opener"));
    const QString opener = folder + QStringLiteral("/xdg-open");
    KRTest::writeFile(opener, "#!/bin/sh\n"
                              "ls -l /proc/self/fd > \"$0.fds.part\"\n"
                              "printf '%s\\n' \"$PPID\" \"$@\" > \"$0.args.part\"\n"
                              "mv \"$0.fds.part\" \"$0.fds\" && mv \"$0.args.part\" \"$0.args\"\n");
    ASSERT_TRUE(QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });
    qputenv("PATH", QFile::encodeName(folder) + ':' + path);

    const QUrl link(QStringLiteral("https://example.com/help/a%20b.html?x=1&y=%22#top"));
    KROpenURLService::setCurrent(nullptr);
    ASSERT_TRUE(KROpenURLService::current().openURL(link));
    ASSERT_TRUE(KRTest::processEventsUntil([&] { return QFile::exists(opener + QStringLiteral(".args")); }));
    const QStringList arguments = QString::fromLocal8Bit(KRTest::readFile(opener + QStringLiteral(".args")))
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(arguments.size(), 2) << arguments.join(QLatin1Char('|')).toStdString();
    EXPECT_NE(arguments[0].toLongLong(), qint64(::getpid())) << "the opener is the application's child";
    EXPECT_EQ(arguments[1], QString::fromUtf8(link.toEncoded()));

    // "ls -l" lists "N -> target" for each, its own reading of the folder among them.
    const QString listing = QString::fromLocal8Bit(KRTest::readFile(opener + QStringLiteral(".fds")));
    static const QRegularExpression entry(QStringLiteral("(\\d+) -> (.*)$"), QRegularExpression::MultilineOption);
    QList<int> standard;
    for (auto it = entry.globalMatch(listing); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const int fd = match.captured(1).toInt();
        const QString target = match.captured(2);
        EXPECT_FALSE(held.contains(target)) << "the opener holds the application's " << target.toStdString();
        if (fd <= 2)
            standard.append(fd);
        else
            EXPECT_TRUE(target.startsWith(QStringLiteral("/proc/")) && target.endsWith(QStringLiteral("/fd")))
                << "the opener holds " << fd << " -> " << target.toStdString();
    }
    EXPECT_EQ(standard, QList<int>({0, 1, 2})) << listing.toStdString();

    // No opener, or an address relative to nothing: refused, nothing run.
    QFile::remove(opener + QStringLiteral(".args"));
    EXPECT_FALSE(KROpenURLService::current().openURL(QUrl(QStringLiteral("-help"))));
    qputenv("PATH", QFile::encodeName(folder + QStringLiteral("/none")));
    EXPECT_FALSE(KROpenURLService::current().openURL(link));
    EXPECT_FALSE(QFile::exists(opener + QStringLiteral(".args")));
}
