#include "KROpenURL.h"

#include <core/KRChildProcess.h>
#include <core/KRRunLogger.h>

#include <QStringList>

#include <mutex>
#include <utility>

namespace {

std::mutex g_mutex;
std::shared_ptr<KROpenURLService> g_current;

} // namespace

KROpenURLService &KROpenURLService::current()
{
    static KRDesktopOpenURLService desktop;
    std::lock_guard lock(g_mutex);
    return g_current ? *g_current : desktop;
}

std::shared_ptr<KROpenURLService> KROpenURLService::setCurrent(std::shared_ptr<KROpenURLService> service)
{
    std::lock_guard lock(g_mutex);
    return std::exchange(g_current, std::move(service));
}

bool KRDesktopOpenURLService::openURL(const QUrl &url)
{
    // A relative address names nothing the desktop could open (and one starting with "-" would
    // be read as an option).
    if (!url.isValid() || url.isRelative())
        return false;
    // The desktop's opener, started as every program the application starts: it and what it
    // starts in turn (a browser that may run for days) hold none of the application's
    // descriptors.
    const QString address = QString::fromUtf8(url.toEncoded());
    QString why;
    if (KRChildProcess::startDetached(QStringLiteral("xdg-open"), {address}, &why))
        return true;
    KR_LOG(QStringLiteral("The desktop's opener was not started for %1: %2").arg(url.toDisplayString(), why));
    return false;
}

bool KRRecordingOpenURLService::openURL(const QUrl &url)
{
    m_urls.append(url);
    return true;
}
