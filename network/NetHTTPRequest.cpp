/*
 * Runs one HTTP request over libcurl on a transport loop. The constructor takes the class-wide
 * default time-out and cache, and the locked accessors keep each request's settings in its private
 * d structure. start posts main() to the network loop and startSynchronous runs main() itself on a
 * per-thread loop; main() builds the body and headers, may answer from the download cache, checks
 * the peer name and starts the transfer. checkRequestStatus enforces the total deadline and the
 * idle time-out, with retries. failWithError, cancel and markAsFinished end a request, drop or
 * park its pooled connection record and tell the operation queue. Events reach the delegate, the
 * block and the request queue on the main thread.
 */
#include "NetHTTPRequestPrivate.h"

using namespace nethttp;

// Domain of every error errorWithCode builds, and of the error made from a caught exception in
// main().
const QString NetHTTPRequest::errorDomain = QStringLiteral("NetHTTPRequestErrorDomain");

// ---------------------------------------------------------------- creation

NetHTTPRequest::NetHTTPRequest(Passkey, const QUrl &url) : d(std::make_unique<Private>())
{
    // The URL is stored as given; main() checks it only when the request runs.
    d->url = url;
    {
        // The class-wide defaults are read under classSettingsLock, so each value is read whole
        // even if another thread sets it meanwhile. Later changes to the defaults don't reach a
        // request already made.
        std::lock_guard<std::mutex> g(classSettingsLock);
        d->timeOutSeconds = defaultTimeOut;
        d->downloadCache = sharedDefaultCache;
    }
}

// Frees what the request still holds: the curl handle and header list, any download streams, and
// the temporary files it made.
NetHTTPRequest::~NetHTTPRequest()
{
    d->authenticationNeeded = 0;
    if (d->easy) {
        // Only reached when the loop already let go of the transfer.
        curl_easy_cleanup(d->easy);
        d->easy = nullptr;
    }
    if (d->headerList)
        curl_slist_free_all(d->headerList);
    d->fileDownloadOutputStream.reset();
    d->inflatedFileDownloadOutputStream.reset();
    // A partial download file is removed unless the request completed or resuming is allowed; with
    // resuming on, the file stays on disk after the request goes.
    if (!d->complete && !d->temporaryFileDownloadPath.isEmpty() && !d->allowResumeForFileDownloads)
        QFile::remove(d->temporaryFileDownloadPath);
    if (!d->temporaryUncompressedDataDownloadPath.isEmpty())
        QFile::remove(d->temporaryUncompressedDataDownloadPath);
    // Post body files are removed only when didCreateTemporaryPostDataFile says this request made
    // them; a caller's file named by postBodyFilePath stays.
    if (d->didCreateTemporaryPostDataFile) {
        QFile::remove(d->postBodyFilePath);
        if (!d->compressedPostBodyFilePath.isEmpty())
            QFile::remove(d->compressedPostBodyFilePath);
    }
    // Blocks are moved out and destroyed on the main thread, so whatever they capture is released
    // there.
    releaseBlocksOnMainThread();
}

std::shared_ptr<NetHTTPRequest> NetHTTPRequest::requestWithURL(const QUrl &url)
{
    // The Passkey restricts construction to code that can make one, and make_shared puts every
    // request in a shared_ptr, which shared_from_this in the start paths needs.
    return std::make_shared<NetHTTPRequest>(Passkey{}, url);
}

// Replaces the default cache taken in the constructor; a null cache leaves the request with none.
// A policy of 0 makes main() ask the cache for its default policy.
std::shared_ptr<NetHTTPRequest> NetHTTPRequest::requestWithURL(const QUrl &url, std::shared_ptr<NetCacheDelegate> cache,
                                                               int cachePolicy)
{
    auto r = requestWithURL(url);
    r->d->downloadCache = std::move(cache);
    r->d->cachePolicy = cachePolicy;
    return r;
}

KRError NetHTTPRequest::errorWithCode(int code, const QString &message) const
{
    return KRError(errorDomain, code, message);
}

// Prints the bound in whole MB or KB when it divides evenly. For example, 5242880 gives "5 MB" and
// 2048 gives "2 KB". 1536 gives "1536 bytes", since 1536 % 1024 is 512.
KRError NetHTTPRequest::responseTooLargeError() const
{
    // The bound as people say it: whole megabytes or kilobytes where it is one.
    const std::uint64_t limit = d->maximumResponseSize;
    QString size = QStringLiteral("%1 bytes").arg(limit);
    if (limit >= (1u << 20) && limit % (1u << 20) == 0)
        size = QStringLiteral("%1 MB").arg(limit >> 20);
    else if (limit >= 1024 && limit % 1024 == 0)
        size = QStringLiteral("%1 KB").arg(limit >> 10);
    return errorWithCode(ResponseTooLargeErrorType, QStringLiteral("The server's answer was larger than %1 and was refused").arg(size));
}

// ---------------------------------------------------------------- accessors


bool NetHTTPRequest::isCancelled() const { LOCKED; return d->cancelled; }
bool NetHTTPRequest::isFinished() const { LOCKED; return d->finished; }
bool NetHTTPRequest::isExecuting() const { LOCKED; return d->inProgress; }
bool NetHTTPRequest::complete() const { LOCKED; return d->complete; }
QUrl NetHTTPRequest::url() const { LOCKED; return d->url; }
// A different URL drops the authentication found for the old one, marks the message as unbuilt and
// forgets any redirect target. The same URL changes nothing.
void NetHTTPRequest::setURL(const QUrl &url)
{
    LOCKED;
    if (url == d->url)
        return;
    d->url = url;
    d->serverAuthentication.reset();
    d->proxyAuthentication.reset();
    d->messageBuilt = false;
    d->redirectURL = QUrl();
}
QUrl NetHTTPRequest::originalURL() const { LOCKED; return d->originalURL; }
QString NetHTTPRequest::requestMethod() const { LOCKED; return d->requestMethod; }
// POST, PUT or an already set body turns persistent connections off. Switching back to GET doesn't
// turn them on again.
void NetHTTPRequest::setRequestMethod(const QString &method)
{
    LOCKED;
    if (method == d->requestMethod)
        return;
    d->requestMethod = method;
    if (method == QLatin1String("POST") || method == QLatin1String("PUT") || !d->postBody.isEmpty()
        || !d->postBodyFilePath.isEmpty())
        d->shouldAttemptPersistentConnection = false;
}
// Replaces the value of a header whose name matches exactly, case included, or appends a new one.
// So "Accept" and "accept" can both be sent, while requestHeader finds the first either way.
void NetHTTPRequest::addRequestHeader(const QString &name, const QString &value)
{
    LOCKED;
    for (auto &h : d->requestHeaders) {
        if (h.first == name) {
            h.second = value;
            return;
        }
    }
    d->requestHeaders.append({name, value});
}
QList<QPair<QString, QString>> NetHTTPRequest::requestHeaders() const { LOCKED; return d->requestHeaders; }
// Matches names case-insensitively and returns the first match, or an empty string.
QString NetHTTPRequest::requestHeader(const QString &name) const
{
    LOCKED;
    for (const auto &h : d->requestHeaders) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}
void NetHTTPRequest::setRequestCookies(const QList<QNetworkCookie> &c) { LOCKED; d->requestCookies = c; }
QList<QNetworkCookie> NetHTTPRequest::requestCookies() const { LOCKED; return d->requestCookies; }

QString NetHTTPRequest::postBodyFilePath() const { LOCKED; return d->postBodyFilePath; }
void NetHTTPRequest::setShouldStreamPostDataFromDisk(bool on) { LOCKED; d->shouldStreamPostDataFromDisk = on; }
void NetHTTPRequest::setShouldCompressRequestBody(bool on) { LOCKED; d->shouldCompressRequestBody = on; }
std::uint64_t NetHTTPRequest::postLength() const { LOCKED; return d->postLength; }
void NetHTTPRequest::setUserAgent(const QString &ua) { LOCKED; d->userAgent = ua; }
QString NetHTTPRequest::userAgent() const { LOCKED; return d->userAgent; }

// The string is made once and then kept. With no application name it returns empty without
// caching, so a later call tries again.
QString NetHTTPRequest::defaultUserAgentString()
{
    std::lock_guard<std::mutex> g(classSettingsLock);
    if (defaultUserAgentComputed)
        return defaultUserAgent;
    const QString name = QCoreApplication::applicationName();
    if (name.isEmpty())
        return {};
    const QString version = QCoreApplication::applicationVersion();
    // Pattern "name version (X11; Linux kernel; locale)". The name passes through UTF-8 read back
    // as Latin-1, so each byte of a non-ASCII name becomes one character.
    defaultUserAgent = QStringLiteral("%1 %2 (%3; %4 %5; %6)")
                           .arg(QString::fromLatin1(name.toUtf8()), version, QStringLiteral("X11"),
                                QStringLiteral("Linux"), QSysInfo::kernelVersion(), QLocale().name());
    defaultUserAgentComputed = true;
    return defaultUserAgent;
}

// Also marks the string as computed, so any value set here, even an empty one, is returned from
// then on.
void NetHTTPRequest::setDefaultUserAgentString(const QString &ua)
{
    std::lock_guard<std::mutex> g(classSettingsLock);
    defaultUserAgent = ua;
    defaultUserAgentComputed = true;
}

void NetHTTPRequest::setUsername(const QString &v) { LOCKED; d->username = v; }
QString NetHTTPRequest::username() const { LOCKED; return d->username; }
void NetHTTPRequest::setPassword(const QString &v) { LOCKED; d->password = v; }
QString NetHTTPRequest::password() const { LOCKED; return d->password; }
void NetHTTPRequest::setDomain(const QString &v) { LOCKED; d->domain = v; }
QString NetHTTPRequest::domain() const { LOCKED; return d->domain; }
void NetHTTPRequest::setAuthenticationScheme(const QString &v) { LOCKED; d->authenticationScheme = v; }
QString NetHTTPRequest::authenticationScheme() const { LOCKED; return d->authenticationScheme; }
QString NetHTTPRequest::authenticationRealm() const { LOCKED; return d->authenticationRealm; }
void NetHTTPRequest::setProxyUsername(const QString &v) { LOCKED; d->proxyUsername = v; }
QString NetHTTPRequest::proxyUsername() const { LOCKED; return d->proxyUsername; }
void NetHTTPRequest::setProxyPassword(const QString &v) { LOCKED; d->proxyPassword = v; }
QString NetHTTPRequest::proxyPassword() const { LOCKED; return d->proxyPassword; }
void NetHTTPRequest::setProxyDomain(const QString &v) { LOCKED; d->proxyDomain = v; }
void NetHTTPRequest::setProxyHost(const QString &v) { LOCKED; d->proxyHost = v; }
QString NetHTTPRequest::proxyHost() const { LOCKED; return d->proxyHost; }
void NetHTTPRequest::setProxyPort(int p) { LOCKED; d->proxyPort = p; }
int NetHTTPRequest::proxyPort() const { LOCKED; return d->proxyPort; }
void NetHTTPRequest::setProxyType(ProxyType t) { LOCKED; d->proxyType = t; }
NetHTTPRequest::ProxyType NetHTTPRequest::proxyType() const { LOCKED; return d->proxyType; }
void NetHTTPRequest::setPACurl(const QUrl &u) { LOCKED; d->PACurl = u; }
QUrl NetHTTPRequest::PACurl() const { LOCKED; return d->PACurl; }
QString NetHTTPRequest::proxyAuthenticationRealm() const { LOCKED; return d->proxyAuthenticationRealm; }
int NetHTTPRequest::authenticationRetryCount() const { LOCKED; return d->authenticationRetryCount; }
void NetHTTPRequest::setUseKeychainPersistence(bool on) { LOCKED; d->useKeychainPersistence = on; }
void NetHTTPRequest::setUseSessionPersistence(bool on) { LOCKED; d->useSessionPersistence = on; }
void NetHTTPRequest::setUseCookiePersistence(bool on) { LOCKED; d->useCookiePersistence = on; }
void NetHTTPRequest::setShouldPresentCredentialsBeforeChallenge(bool on) { LOCKED; d->shouldPresentCredentialsBeforeChallenge = on; }
void NetHTTPRequest::setShouldPresentAuthenticationDialog(bool on) { LOCKED; d->shouldPresentAuthenticationDialog = on; }
void NetHTTPRequest::setShouldPresentProxyAuthenticationDialog(bool on) { LOCKED; d->shouldPresentProxyAuthenticationDialog = on; }
int NetHTTPRequest::authenticationNeeded() const { LOCKED; return d->authenticationNeeded; }
void NetHTTPRequest::setTimeOutSeconds(double s) { LOCKED; d->timeOutSeconds = s; }
double NetHTTPRequest::timeOutSeconds() const { LOCKED; return d->timeOutSeconds; }
// Negative values become 0, which pastTotalDeadline reads as no deadline.
void NetHTTPRequest::setTotalDeadlineSeconds(double s) { LOCKED; d->totalDeadlineSeconds = std::max(0.0, s); }
double NetHTTPRequest::totalDeadlineSeconds() const { LOCKED; return d->totalDeadlineSeconds; }
void NetHTTPRequest::setMaximumResponseSize(std::uint64_t bytes) { LOCKED; d->maximumResponseSize = bytes; }
std::uint64_t NetHTTPRequest::maximumResponseSize() const { LOCKED; return d->maximumResponseSize; }
double NetHTTPRequest::defaultTimeOutSeconds() { std::lock_guard<std::mutex> g(classSettingsLock); return defaultTimeOut; }
void NetHTTPRequest::setDefaultTimeOutSeconds(double s) { std::lock_guard<std::mutex> g(classSettingsLock); defaultTimeOut = s; }
void NetHTTPRequest::setNumberOfTimesToRetryOnTimeout(int n) { LOCKED; d->numberOfTimesToRetryOnTimeout = n; }
int NetHTTPRequest::retryCount() const { LOCKED; return d->retryCount; }
void NetHTTPRequest::setShouldRedirect(bool on) { LOCKED; d->shouldRedirect = on; }
void NetHTTPRequest::setShouldUseRFC2616RedirectBehaviour(bool on) { LOCKED; d->shouldUseRFC2616RedirectBehaviour = on; }
int NetHTTPRequest::redirectCount() const { LOCKED; return d->redirectCount; }
void NetHTTPRequest::setValidatesSecureCertificate(bool on) { LOCKED; d->validatesSecureCertificate = on; }
void NetHTTPRequest::setSslPeerName(const QString &n) { LOCKED; d->sslPeerName = n; }
QString NetHTTPRequest::sslPeerName() const { LOCKED; return d->sslPeerName; }
void NetHTTPRequest::setShouldAttemptPersistentConnection(bool on) { LOCKED; d->shouldAttemptPersistentConnection = on; }
bool NetHTTPRequest::shouldAttemptPersistentConnection() const { LOCKED; return d->shouldAttemptPersistentConnection; }
void NetHTTPRequest::setPersistentConnectionTimeoutSeconds(double s) { LOCKED; d->persistentConnectionTimeoutSeconds = s; }
double NetHTTPRequest::persistentConnectionTimeoutSeconds() const { LOCKED; return d->persistentConnectionTimeoutSeconds; }
bool NetHTTPRequest::connectionCanBeReused() const { LOCKED; return d->connectionCanBeReused; }
// Takes connectionsLock after the request's own lock, the same order failWithError uses. Returns 0
// when the request holds no connection record.
int NetHTTPRequest::connectionID() const
{
    LOCKED;
    std::lock_guard<std::recursive_mutex> g(connectionsLock);
    return d->connectionInfo ? d->connectionInfo->id : 0;
}
void NetHTTPRequest::setUseHTTPVersionOne(bool on) { LOCKED; d->useHTTPVersionOne = on; }
void NetHTTPRequest::setAllowCompressedResponse(bool on) { LOCKED; d->allowCompressedResponse = on; }
void NetHTTPRequest::setShouldWaitToInflateCompressedResponses(bool on) { LOCKED; d->shouldWaitToInflateCompressedResponses = on; }
void NetHTTPRequest::setDefaultResponseEncoding(const QString &n) { LOCKED; d->defaultResponseEncoding = n; }
// Falls back to the default encoding while no encoding was found in the response.
QString NetHTTPRequest::responseEncoding() const { LOCKED; return d->responseEncoding.isEmpty() ? d->defaultResponseEncoding : d->responseEncoding; }
void NetHTTPRequest::setDownloadDestinationPath(const QString &p) { LOCKED; d->downloadDestinationPath = p; }
QString NetHTTPRequest::downloadDestinationPath() const { LOCKED; return d->downloadDestinationPath; }
void NetHTTPRequest::setTemporaryFileDownloadPath(const QString &p) { LOCKED; d->temporaryFileDownloadPath = p; }
QString NetHTTPRequest::temporaryFileDownloadPath() const { LOCKED; return d->temporaryFileDownloadPath; }
void NetHTTPRequest::setAllowResumeForFileDownloads(bool on) { LOCKED; d->allowResumeForFileDownloads = on; }
std::uint64_t NetHTTPRequest::partialDownloadSize() const { LOCKED; return d->partialDownloadSize; }
void NetHTTPRequest::setDownloadCache(std::shared_ptr<NetCacheDelegate> c) { LOCKED; d->downloadCache = std::move(c); }
std::shared_ptr<NetCacheDelegate> NetHTTPRequest::downloadCache() const { LOCKED; return d->downloadCache; }
void NetHTTPRequest::setDefaultCache(std::shared_ptr<NetCacheDelegate> c) { std::lock_guard<std::mutex> g(classSettingsLock); sharedDefaultCache = std::move(c); }
std::shared_ptr<NetCacheDelegate> NetHTTPRequest::defaultCache() { std::lock_guard<std::mutex> g(classSettingsLock); return sharedDefaultCache; }
void NetHTTPRequest::setCachePolicy(int p) { LOCKED; d->cachePolicy = p; }
int NetHTTPRequest::cachePolicy() const { LOCKED; return d->cachePolicy; }
void NetHTTPRequest::setCacheStoragePolicy(int p) { LOCKED; d->cacheStoragePolicy = p; }
int NetHTTPRequest::cacheStoragePolicy() const { LOCKED; return d->cacheStoragePolicy; }
void NetHTTPRequest::setSecondsToCache(double s) { LOCKED; d->secondsToCache = s; }
double NetHTTPRequest::secondsToCache() const { LOCKED; return d->secondsToCache; }
bool NetHTTPRequest::didUseCachedResponse() const { LOCKED; return d->didUseCachedResponse; }
void NetHTTPRequest::setUserInfo(const QVariantMap &i) { LOCKED; d->userInfo = i; }
QVariantMap NetHTTPRequest::userInfo() const { LOCKED; return d->userInfo; }
void NetHTTPRequest::setTag(std::int64_t t) { LOCKED; d->tag = t; }
std::int64_t NetHTTPRequest::tag() const { LOCKED; return d->tag; }
// The delegate is held weakly; delegate() returns null once its owner has gone.
void NetHTTPRequest::setDelegate(std::weak_ptr<NetHTTPRequestDelegate> dl) { LOCKED; d->delegate = std::move(dl); }
std::shared_ptr<NetHTTPRequestDelegate> NetHTTPRequest::delegate() const { LOCKED; return d->delegate.lock(); }
void NetHTTPRequest::setQueue(std::shared_ptr<NetRequestQueue> q) { LOCKED; d->queue = std::move(q); }
std::shared_ptr<NetRequestQueue> NetHTTPRequest::queue() const { LOCKED; return d->queue; }
// The maximum is set to 1.0 on the main thread, and only if the delegate is still alive by then.
void NetHTTPRequest::setUploadProgressDelegate(std::weak_ptr<NetProgressDelegate> pd)
{
    LOCKED;
    d->uploadProgressDelegate = pd;
    netPerformOnMainThread([pd] { if (auto p = pd.lock()) p->setMaxValue(1.0); });
}
void NetHTTPRequest::setDownloadProgressDelegate(std::weak_ptr<NetProgressDelegate> pd)
{
    LOCKED;
    d->downloadProgressDelegate = pd;
    netPerformOnMainThread([pd] { if (auto p = pd.lock()) p->setMaxValue(1.0); });
}
void NetHTTPRequest::setShowAccurateProgress(bool on) { LOCKED; d->showAccurateProgress = on; }
bool NetHTTPRequest::showAccurateProgress() const { LOCKED; return d->showAccurateProgress; }
void NetHTTPRequest::setShouldResetDownloadProgress(bool on) { LOCKED; d->shouldResetDownloadProgress = on; }
void NetHTTPRequest::setShouldResetUploadProgress(bool on) { LOCKED; d->shouldResetUploadProgress = on; }
void NetHTTPRequest::setStartedBlock(Block b) { LOCKED; d->startedBlock = std::move(b); }
void NetHTTPRequest::setHeadersReceivedBlock(HeadersBlock b) { LOCKED; d->headersReceivedBlock = std::move(b); }
void NetHTTPRequest::setCompletionBlock(Block b) { LOCKED; d->completionBlock = std::move(b); }
void NetHTTPRequest::setFailedBlock(Block b) { LOCKED; d->failureBlock = std::move(b); }
void NetHTTPRequest::setBytesReceivedBlock(ProgressBlock b) { LOCKED; d->bytesReceivedBlock = std::move(b); }
void NetHTTPRequest::setBytesSentBlock(ProgressBlock b) { LOCKED; d->bytesSentBlock = std::move(b); }
void NetHTTPRequest::setDownloadSizeIncrementedBlock(SizeBlock b) { LOCKED; d->downloadSizeIncrementedBlock = std::move(b); }
void NetHTTPRequest::setUploadSizeIncrementedBlock(SizeBlock b) { LOCKED; d->uploadSizeIncrementedBlock = std::move(b); }
void NetHTTPRequest::setDataReceivedBlock(DataBlock b) { LOCKED; d->dataReceivedBlock = std::move(b); }
void NetHTTPRequest::setAuthenticationNeededBlock(Block b) { LOCKED; d->authenticationNeededBlock = std::move(b); }
void NetHTTPRequest::setProxyAuthenticationNeededBlock(Block b) { LOCKED; d->proxyAuthenticationNeededBlock = std::move(b); }
void NetHTTPRequest::setRequestRedirectedBlock(Block b) { LOCKED; d->requestRedirectedBlock = std::move(b); }
KRError NetHTTPRequest::error() const { LOCKED; return d->error; }
int NetHTTPRequest::responseStatusCode() const { LOCKED; return d->responseStatusCode; }
QString NetHTTPRequest::responseStatusMessage() const { LOCKED; return d->responseStatusMessage; }
QMap<QString, QString> NetHTTPRequest::responseHeaders() const { LOCKED; return d->responseHeaders; }
// The name is put into canonical form first, since responseHeaders is keyed by canonical names.
QString NetHTTPRequest::responseHeader(const QString &name) const
{
    LOCKED;
    return d->responseHeaders.value(canonicalHeaderName(name));
}
QList<QNetworkCookie> NetHTTPRequest::responseCookies() const { LOCKED; return d->responseCookies; }
QByteArray NetHTTPRequest::rawResponseData() const { LOCKED; return d->rawResponseData; }
bool NetHTTPRequest::downloadComplete() const { LOCKED; return d->downloadComplete; }
std::uint64_t NetHTTPRequest::contentLength() const { LOCKED; return d->contentLength; }
std::uint64_t NetHTTPRequest::totalBytesRead() const { LOCKED; return d->totalBytesRead; }
std::uint64_t NetHTTPRequest::totalBytesSent() const { LOCKED; return d->totalBytesSent; }
// Non-null for a request made by HEADRequest while its main request lives. Such a request builds
// no body and delivers none of its own events.
std::shared_ptr<NetHTTPRequest> NetHTTPRequest::mainRequest() const { LOCKED; return d->mainRequest.lock(); }
void NetHTTPRequest::setHaveBuiltPostBody(bool on) { LOCKED; d->haveBuiltPostBody = on; }
bool NetHTTPRequest::haveBuiltPostBody() const { LOCKED; return d->haveBuiltPostBody; }

// ---------------------------------------------------------------- starting

std::shared_ptr<NetOperationQueue> NetHTTPRequest::sharedQueue()
{
    // One process-wide queue, made on first use; a function-local static is initialised once even
    // with concurrent callers.
    static std::shared_ptr<NetOperationQueue> queue = std::make_shared<NetOperationQueue>(4);
    return queue;
}

// The queue is recorded before the request is added, so markAsFinished can find it and report the
// end. operationQueue keeps only a weak reference.
void NetHTTPRequest::startAsynchronous()
{
    auto self = shared_from_this();
    auto q = sharedQueue();
    {
        LOCKED;
        d->operationQueue = q;
    }
    q->addOperation(self);
}

// inProgress and the loop are set before main() is posted. The captured self keeps the request
// alive until main() runs.
void NetHTTPRequest::start()
{
    auto self = shared_from_this();
    std::shared_ptr<NetTransportLoop> loop = NetTransportLoop::networkLoop();
    {
        LOCKED;
        d->inProgress = true;
        d->loop = loop;
    }
    loop->post([self] { self->main(); });
}

namespace {
// The synchronous requests of a thread share one loop, and with it the connections its transport
// keeps open; a synchronous request started while another runs on the same thread gets a loop
// of its own.
thread_local std::shared_ptr<NetTransportLoop> synchronousLoop;
thread_local int synchronousDepth = 0;
} // namespace

// Runs the whole request on the calling thread, driving the loop itself until the request
// completes.
void NetHTTPRequest::startSynchronous()
{
    auto self = shared_from_this();
    std::shared_ptr<NetTransportLoop> loop;
    // The outermost synchronous request on a thread reuses the thread's loop and the connections
    // it keeps. A nested one, started from inside a running one, gets a new loop so it doesn't run
    // inside the outer loop.
    if (synchronousDepth == 0) {
        if (!synchronousLoop)
            synchronousLoop = std::make_shared<NetTransportLoop>();
        loop = synchronousLoop;
    } else {
        loop = std::make_shared<NetTransportLoop>();
    }
    ++synchronousDepth;
    bool run = false;
    {
        LOCKED;
        d->isSynchronous = true;
        d->inProgress = true;
        d->loop = loop;
        // A request already cancelled or complete doesn't run, but it still goes through the
        // clean-up below and ends finished.
        run = !d->cancelled && !d->complete;
    }
    if (run) {
        main();
        // complete() takes the lock itself, so the lock isn't held while the loop runs and
        // callbacks can take it.
        while (!complete())
            loop->runOnce(250);
    }
    {
        LOCKED;
        // The transfer is detached from this loop here instead of in markAsFinished, which skips
        // synchronous requests.
        destroyReadStream(); // a transfer left behind ends here; a finished one keeps its connection
        d->inProgress = false;
        d->finished = true;
        loop->detach(this);
        d->loop.reset();
    }
    // Every return path above reaches this point, so the depth count stays balanced.
    --synchronousDepth;
}

// Posts to the loop only from another thread. With no loop, or already on the loop thread, fn runs
// at once.
void NetHTTPRequest::performOnRequestThread(std::function<void()> fn)
{
    std::shared_ptr<NetTransportLoop> loop;
    {
        LOCKED;
        loop = d->loop;
    }
    if (loop && !loop->isLoopThread())
        loop->post(std::move(fn));
    else
        fn();
}

void NetHTTPRequest::main()
{
    auto self = shared_from_this();
    // The lock is held for the rest of main(), through body building, cache lookup and starting
    // the transfer.
    LOCKED;
    if (d->loop)
        d->loop->attach(self);
    d->started = true;
    // The first start time is kept, so a rerun of main() doesn't restart the total deadline.
    if (!d->hasStartTime) {
        d->hasStartTime = true;
        d->startTime = Clock::now();
    }
    // A request that already has an error finishes here without sending anything.
    if (d->error) {
        d->complete = true;
        markAsFinished();
        return;
    }
    d->complete = false;
    d->didUseCachedResponse = false;
    const QString scheme = d->url.scheme().toLower();
    if (!d->url.isValid() || d->url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        failWithError(errorWithCode(UnableToCreateRequestErrorType, QStringLiteral("Unable to create request (bad url?)")));
        return;
    }
    try {
        // Only a request with no main request builds and sets up a body. buildPostBody runs once
        // per request, because haveBuiltPostBody stays set across reruns.
        if (d->mainRequest.expired()) {
            if (!d->haveBuiltPostBody) {
                buildPostBody();
                d->haveBuiltPostBody = true;
            }
            if (d->error)
                return;
            setupPostBody();
            if (d->error)
                return;
        }
        // Any method but GET drops the cache, so no cached answer, conditional header or cache
        // fallback applies to it.
        if (d->requestMethod != QLatin1String("GET"))
            d->downloadCache.reset();
        d->messageBuilt = true;
        buildRequestHeaders();
        if (d->downloadCache) {
            // A policy of 0 means the cache's own default.
            if (d->cachePolicy == 0)
                d->cachePolicy = d->downloadCache->defaultCachePolicy();
            if (d->downloadCache->canUseCachedDataForRequest(*this)) {
                useDataFromCache();
                return;
            }
            // Sends the cached Etag and Last-Modified back as If-None-Match and If-Modified-Since,
            // so the server can answer that the cached copy is still current.
            if (d->cachePolicy & (NetCachePolicy::AskServerIfModifiedWhenStale | NetCachePolicy::AskServerIfModified)) {
                const QVariantMap cached = d->downloadCache->cachedResponseHeadersForURL(d->url);
                if (!cached.isEmpty()) {
                    const QString etag = cached.value(QStringLiteral("Etag")).toString();
                    const QString lastModified = cached.value(QStringLiteral("Last-Modified")).toString();
                    if (!etag.isEmpty())
                        addRequestHeader(QStringLiteral("If-None-Match"), etag);
                    if (!lastModified.isEmpty())
                        addRequestHeader(QStringLiteral("If-Modified-Since"), lastModified);
                }
            }
        }
        applyAuthorizationHeader();
        // A wildcard peer name ("*.example.com") confines the request to that domain, on top
        // of the usual certificate check of the host.
        if (d->validatesSecureCertificate && !d->sslPeerName.isEmpty() && scheme == QLatin1String("https")) {
            QString domain = d->sslPeerName;
            const bool wildcard = domain.startsWith(QLatin1String("*."));
            if (wildcard)
                domain = domain.mid(2);
            const QString host = d->url.host().toLower();
            // Example for "*.example.com": the hosts "example.com" and "a.b.example.com" match,
            // but "badexample.com" doesn't, because the match needs a leading dot. Without "*."
            // the host must equal the name, ignoring case.
            const bool matches = wildcard ? (host == domain.toLower() || host.endsWith(u'.' + domain.toLower()))
                                          : host == domain.toLower();
            if (!matches) {
                failWithError(errorWithCode(ConnectionFailureErrorType,
                                            QStringLiteral("A connection failure occurred: SSL problem (Possible causes may "
                                                           "include a bad/expired/self-signed certificate, clock set to wrong date)")));
                return;
            }
        }
        // The transfer starts only when configureProxies returns true.
        if (configureProxies())
            startRequest();
    } catch (const KRException &e) {
        KRError underlying(errorDomain, UnhandledExceptionError, e.name());
        QVariantMap info;
        info.insert(QStringLiteral("NSLocalizedFailureReason"), e.reason());
        info.insert(QStringLiteral("NSUnderlyingError"), QVariant::fromValue(underlying.toString()));
        failWithError(KRError(errorDomain, UnhandledExceptionError, e.name(), info));
    }
}

void NetHTTPRequest::setOperationQueue(std::weak_ptr<NetOperationQueue> queue)
{
    LOCKED;
    d->operationQueue = std::move(queue);
}

void NetHTTPRequest::destroyReadStream()
{
    // Nothing to do when no transfer exists, so a second call after clean-up is harmless.
    if (!d->easy)
        return;
    if (d->inCallback)
        return; // the callback returns an abort; the loop reports the end and we clean up then
    {
        std::lock_guard<std::recursive_mutex> g(connectionsLock);
        // Balances the count of running transfers that isNetworkInUse reads.
        --scheduledStreams;
    }
    CURL *easy = d->easy;
    d->easy = nullptr;
    d->readStreamIsScheduled = false;
    // The handle leaves the loop before curl_easy_cleanup frees it, since curl requires a handle
    // to be removed from a multi handle before it is cleaned up.
    if (d->loop)
        d->loop->removeTransfer(easy);
    curl_easy_cleanup(easy);
    if (d->headerList) {
        curl_slist_free_all(d->headerList);
        d->headerList = nullptr;
    }
    d->bodyStream.reset();
}

void NetHTTPRequest::transferAbandoned(CURL *easy)
{
    LOCKED;
    // Acts only when the handle is still this request's current one; a handle already replaced by
    // a retry is ignored.
    if (d->easy == easy) {
        curl_easy_cleanup(easy);
        d->easy = nullptr;
        std::lock_guard<std::recursive_mutex> g(connectionsLock);
        --scheduledStreams;
        // The connection goes with the loop's transport: its record leaves the pool.
        d->connectionCanBeReused = false;
        releaseConnection();
    }
}

// ---------------------------------------------------------------- status, time-out, cancel, finish

void NetHTTPRequest::statusTick()
{
    LOCKED;
    checkRequestStatus();
}

bool NetHTTPRequest::shouldTimeOut() const
{
    // No time-out check without a scheduled transfer, without a recorded activity, or with a
    // time-out of 0 or less.
    if (!d->easy || !d->readStreamIsScheduled || !d->hasLastActivity || d->timeOutSeconds <= 0)
        return false;
    const double elapsed = std::chrono::duration<double>(Clock::now() - d->lastActivityTime).count();
    if (elapsed <= d->timeOutSeconds)
        return false;
    // With timeOutSeconds 10, a request without a body times out after more than 10 s idle. With a
    // body it waits up to 15 s, unless more than uploadBufferSize bytes were already sent, in
    // which case 10 s applies again.
    if (d->postLength == 0)
        return true;
    if (d->uploadBufferSize > 0 && d->totalBytesSent > d->uploadBufferSize)
        return true;
    return elapsed > 1.5 * d->timeOutSeconds;
}

bool NetHTTPRequest::pastTotalDeadline() const
{
    // Counts from the first start that main() recorded. For example, with a deadline of 30 s and a
    // start 31 s ago, this returns true however recent the last byte was.
    if (d->totalDeadlineSeconds <= 0 || !d->hasStartTime)
        return false;
    return std::chrono::duration<double>(Clock::now() - d->startTime).count() > d->totalDeadlineSeconds;
}

void NetHTTPRequest::checkRequestStatus()
{
    // Ended and cancelled requests are left alone, so a late tick doesn't fail them again.
    if (d->cancelled || d->complete)
        return;
    // However steadily bytes arrive, the request ends at its deadline (a server dripping its
    // answer would otherwise keep it open for good).
    if (pastTotalDeadline()) {
        failWithError(errorWithCode(RequestTimedOutErrorType,
                                    QStringLiteral("The request timed out: it did not finish within %1 seconds")
                                        .arg(d->totalDeadlineSeconds)));
        // The error is set before the load is cancelled and complete is marked, so failWithError
        // reports this time-out.
        cancelLoad();
        d->complete = true;
        return;
    }
    performThrottling();
    if (shouldTimeOut()) {
        // retryCount starts each time-out check against the limit. With a limit of 2, the first
        // and second time-outs restart the transfer (count 0 and then 1), and the third fails.
        if (d->retryCount >= d->numberOfTimesToRetryOnTimeout) {
            failWithError(errorWithCode(RequestTimedOutErrorType, QStringLiteral("The request timed out")));
            cancelLoad();
            d->complete = true;
            return;
        }
        // Resume headers go in before the old transfer is destroyed and a new one is started on
        // the same request.
        applyResumeHeaders();
        ++d->retryCount;
        destroyReadStream();
        startRequest();
        return;
    }
    if (d->easy) {
        // Upload progress is read from curl. Only growth since the last tick counts as activity
        // and goes into the bandwidth measure.
        if (d->postLength > 0) {
            d->lastBytesSent = d->totalBytesSent;
            curl_off_t sent = 0;
            curl_easy_getinfo(d->easy, CURLINFO_SIZE_UPLOAD_T, &sent);
            if (std::uint64_t(sent) > d->totalBytesSent) {
                const std::uint64_t growth = std::uint64_t(sent) - d->totalBytesSent;
                d->totalBytesSent = std::uint64_t(sent);
                d->hasLastActivity = true;
                d->lastActivityTime = Clock::now();
                incrementBandwidthUsedInLastSecond(growth);
            }
        }
        updateProgressIndicators();
    }
}

void NetHTTPRequest::cancel()
{
    // Hops to the loop thread when called from elsewhere, so a cancellation never runs beside the
    // loop's own work on the transfer.
    auto self = shared_from_this();
    std::shared_ptr<NetTransportLoop> loop;
    {
        LOCKED;
        loop = d->loop;
    }
    if (loop && !loop->isLoopThread())
        loop->post([self] { self->cancelOnLoopThread(); });
    else
        cancelOnLoopThread();
}

void NetHTTPRequest::cancelOnLoopThread()
{
    auto self = shared_from_this();
    LOCKED;
    if (d->cancelled || d->complete)
        return;
    // The error is reported while cancelled is still false, because failWithError stays silent
    // once it is set. It is set only after the load is cancelled.
    failWithError(errorWithCode(RequestCancelledErrorType, QStringLiteral("The request was cancelled")));
    d->complete = true;
    cancelLoad();
    d->cancelled = true;
}

void NetHTTPRequest::clearDelegatesAndCancel()
{
    {
        // Delegates, the request queue and the blocks are dropped before cancelling, so the
        // cancellation error reaches none of them. The operation queue is still told by
        // markAsFinished.
        LOCKED;
        d->delegate.reset();
        d->queue.reset();
        d->uploadProgressDelegate.reset();
        d->downloadProgressDelegate.reset();
        releaseBlocksOnMainThread();
    }
    cancel();
}

void NetHTTPRequest::cancelLoad()
{
    destroyReadStream();
    d->bodyStream.reset();
    // For a file download, partial files are removed unless the download completed. The temporary
    // file is kept when resuming is allowed.
    if (d->fileDownloadOutputStream || !d->temporaryFileDownloadPath.isEmpty()) {
        d->fileDownloadOutputStream.reset();
        d->inflatedFileDownloadOutputStream.reset();
        if (!d->downloadComplete) {
            if (!d->allowResumeForFileDownloads && !d->temporaryFileDownloadPath.isEmpty()) {
                QFile::remove(d->temporaryFileDownloadPath);
                d->temporaryFileDownloadPath.clear();
            }
            if (!d->temporaryUncompressedDataDownloadPath.isEmpty()) {
                QFile::remove(d->temporaryUncompressedDataDownloadPath);
                d->temporaryUncompressedDataDownloadPath.clear();
            }
        }
    } else if (!d->complete) {
        d->rawResponseData.clear();
    }
    // Temporary post body files are kept while authenticationNeeded or willRetryRequest is set,
    // and removed otherwise.
    if (!d->authenticationNeeded && !d->willRetryRequest && d->didCreateTemporaryPostDataFile) {
        QFile::remove(d->postBodyFilePath);
        if (!d->compressedPostBodyFilePath.isEmpty())
            QFile::remove(d->compressedPostBodyFilePath);
        d->didCreateTemporaryPostDataFile = false;
    }
}

void NetHTTPRequest::failWithError(const KRError &error)
{
    auto self = shared_from_this();
    LOCKED;
    d->complete = true;
    // Authentication and too-much-redirection errors keep the transfer and the pooled connection
    // record. Every other error removes the record from the pool and destroys the transfer.
    if (error.code() != AuthenticationErrorType && error.code() != TooMuchRedirectionErrorType) {
        {
            std::lock_guard<std::recursive_mutex> g(connectionsLock);
            if (d->connectionInfo) {
                connectionPool.erase(std::remove(connectionPool.begin(), connectionPool.end(), d->connectionInfo),
                                     connectionPool.end());
                d->connectionInfo.reset();
            }
        }
        destroyReadStream();
    }
    // Reached with a record only after an authentication or redirection error, since other errors
    // cleared the record above. The connection is freed from this request and expires after
    // persistentConnectionTimeoutSeconds, for example 60 giving 60000 ms.
    if (d->connectionCanBeReused && d->connectionInfo) {
        std::lock_guard<std::recursive_mutex> g(connectionsLock);
        d->connectionInfo->request = nullptr;
        d->connectionInfo->hasExpiry = true;
        d->connectionInfo->expires = Clock::now() + std::chrono::milliseconds(qint64(d->persistentConnectionTimeoutSeconds * 1000));
    }
    // Only the first error is reported, and a request already cancelled reports nothing more.
    if (d->cancelled || d->error)
        return;
    // A failed load (not a cancellation) may be answered from the cache when the policy allows it.
    // An exception while asking the cache counts as no usable copy.
    if (d->downloadCache && (d->cachePolicy & NetCachePolicy::FallbackToCacheIfLoadFails)
        && error.code() != RequestCancelledErrorType) {
        bool usable = false;
        try {
            usable = d->downloadCache->canUseCachedDataForRequest(*this);
        } catch (const KRException &) {
        }
        if (usable) {
            useDataFromCache();
            return;
        }
    }
    d->error = error;
    // A HEAD request made by HEADRequest passes its error to its main request, and the main
    // request reports it instead.
    auto main = d->mainRequest.lock();
    if (main) {
        {
            std::lock_guard<std::recursive_mutex> g(main->m_lock);
            main->d->error = error;
        }
        main->reportFailure();
    } else {
        reportFailure();
    }
    // Only a request still in progress is marked finished; a synchronous one not yet running is
    // finished by startSynchronous.
    if (d->inProgress)
        markAsFinished();
}

void NetHTTPRequest::markAsFinished()
{
    auto self = shared_from_this();
    std::shared_ptr<NetOperationQueue> q;
    {
        LOCKED;
        // A second call after finishing does nothing, so the operation queue hears of each request
        // once per run.
        if (d->finished && !d->inProgress)
            return;
        d->inProgress = false;
        d->finished = true;
        if (d->loop && !d->isSynchronous)
            d->loop->detach(this);
        q = d->operationQueue.lock();
        d->operationQueue.reset();
    }
    // The queue is told after the lock is released.
    if (q)
        q->requestFinished(this);
}

void NetHTTPRequest::expirePersistentConnections()
{
    std::lock_guard<std::recursive_mutex> g(connectionsLock);
    const auto now = Clock::now();
    // Removes records that no request holds and that either never got an expiry or have passed it.
    connectionPool.erase(std::remove_if(connectionPool.begin(), connectionPool.end(),
                                        [&](const std::shared_ptr<ConnectionRecord> &r) {
                                            return !r->request && (!r->hasExpiry || r->expires <= now);
                                        }),
                         connectionPool.end());
}

bool NetHTTPRequest::isNetworkInUse()
{
    std::lock_guard<std::recursive_mutex> g(connectionsLock);
    // True while any transfer counted in scheduledStreams is still scheduled.
    return scheduledStreams > 0;
}

// ---------------------------------------------------------------- delivery

void NetHTTPRequest::requestStarted()
{
    // Events are delivered only by a main request with no error; a HEAD request's own starts stay
    // silent.
    if (d->error || !d->mainRequest.expired())
        return;
    deliverOnMainThread(&NetHTTPRequestDelegate::requestStarted, &Private::startedBlock);
}

// The delegate hears first, then the block, then the queue.
void NetHTTPRequest::deliverOnMainThread(void (NetHTTPRequestDelegate::*event)(const NetHTTPRequestPtr &),
                                         Block Private::*block)
{
    auto self = shared_from_this();
    // The block and the queue are read under the lock when the event is delivered, not when it is
    // posted. A block cleared in between is therefore not called.
    netPerformOnMainThread([self, event, block] {
        if (auto dl = self->delegate())
            ((*dl).*event)(self);
        Block b;
        std::shared_ptr<NetRequestQueue> q;
        {
            std::lock_guard<std::recursive_mutex> g(self->m_lock);
            b = (*self->d).*block;
            q = self->d->queue;
        }
        if (b)
            b();
        // The request queue is called through the NetHTTPRequestDelegate interface, with the same
        // event.
        if (q)
            (static_cast<NetHTTPRequestDelegate &>(*q).*event)(self);
    });
}

void NetHTTPRequest::requestReceivedResponseHeaders(const QMap<QString, QString> &headers)
{
    // Same rule as requestStarted. The headers are copied into the task, so later changes don't
    // affect what listeners see.
    if (d->error || !d->mainRequest.expired())
        return;
    auto self = shared_from_this();
    netPerformOnMainThread([self, headers] {
        if (auto dl = self->delegate())
            dl->requestDidReceiveResponseHeaders(self, headers);
        HeadersBlock b;
        std::shared_ptr<NetRequestQueue> q;
        {
            std::lock_guard<std::recursive_mutex> g(self->m_lock);
            b = self->d->headersReceivedBlock;
            q = self->d->queue;
        }
        if (b)
            b(headers);
        if (q)
            static_cast<NetHTTPRequestDelegate *>(q.get())->requestDidReceiveResponseHeaders(self, headers);
    });
}

void NetHTTPRequest::requestFinished()
{
    if (d->error || !d->mainRequest.expired())
        return;
    reportFinished();
}

void NetHTTPRequest::reportFinished()
{
    deliverOnMainThread(&NetHTTPRequestDelegate::requestFinished, &Private::completionBlock);
}

void NetHTTPRequest::reportFailure()
{
    deliverOnMainThread(&NetHTTPRequestDelegate::requestFailed, &Private::failureBlock);
}

void NetHTTPRequest::requestRedirected()
{
    // Redirects go to the delegate and the block only; the request queue is not told.
    if (d->error || !d->mainRequest.expired())
        return;
    auto self = shared_from_this();
    netPerformOnMainThread([self] {
        if (auto dl = self->delegate())
            dl->requestRedirected(self);
        Block b;
        {
            std::lock_guard<std::recursive_mutex> g(self->m_lock);
            b = self->d->requestRedirectedBlock;
        }
        if (b)
            b();
    });
}

void NetHTTPRequest::passOnReceivedData(const QByteArray &data)
{
    auto self = shared_from_this();
    netPerformOnMainThread([self, data] {
        // The delegate gets the data only if answersDidReceiveData says it wants it. No error or
        // main-request check applies here, and the queue isn't told.
        auto dl = self->delegate();
        if (dl && dl->answersDidReceiveData())
            dl->requestDidReceiveData(self, data);
        DataBlock b;
        {
            std::lock_guard<std::recursive_mutex> g(self->m_lock);
            b = self->d->dataReceivedBlock;
        }
        if (b)
            b(data);
    });
}

void NetHTTPRequest::releaseBlocksOnMainThread()
{
    struct Blocks {
        Block a, b, c, e, f, g;
        HeadersBlock h;
        ProgressBlock i, j;
        SizeBlock k, l;
        DataBlock m;
    };
    auto blocks = std::make_shared<Blocks>();
    blocks->a = std::move(d->startedBlock);
    blocks->b = std::move(d->completionBlock);
    blocks->c = std::move(d->failureBlock);
    blocks->e = std::move(d->authenticationNeededBlock);
    blocks->f = std::move(d->proxyAuthenticationNeededBlock);
    blocks->g = std::move(d->requestRedirectedBlock);
    blocks->h = std::move(d->headersReceivedBlock);
    blocks->i = std::move(d->bytesReceivedBlock);
    blocks->j = std::move(d->bytesSentBlock);
    blocks->k = std::move(d->downloadSizeIncrementedBlock);
    blocks->l = std::move(d->uploadSizeIncrementedBlock);
    blocks->m = std::move(d->dataReceivedBlock);
    // Each member is set to null after the move, because a moved-from std::function is left in an
    // unspecified state.
    d->startedBlock = d->completionBlock = d->failureBlock = nullptr;
    d->authenticationNeededBlock = d->proxyAuthenticationNeededBlock = d->requestRedirectedBlock = nullptr;
    d->headersReceivedBlock = nullptr;
    d->bytesReceivedBlock = d->bytesSentBlock = nullptr;
    d->downloadSizeIncrementedBlock = d->uploadSizeIncrementedBlock = nullptr;
    d->dataReceivedBlock = nullptr;
    // The task holds the last reference once this function returns, so the blocks are destroyed on
    // the main thread.
    netPerformOnMainThread([blocks]() mutable { blocks.reset(); });
}

// ---------------------------------------------------------------- copies and helpers

namespace {

// What a copy and a HEAD request both carry over: headers, cookies, credentials, proxy and
// connection settings.
template <typename P>
void copyConnectionSettings(P &o, const P &d)
{
    // Copies by value, so later changes to either request don't reach the other.
    o.requestHeaders = d.requestHeaders;
    o.requestCookies = d.requestCookies;
    o.useCookiePersistence = d.useCookiePersistence;
    o.useKeychainPersistence = d.useKeychainPersistence;
    o.useSessionPersistence = d.useSessionPersistence;
    o.allowCompressedResponse = d.allowCompressedResponse;
    o.username = d.username;
    o.password = d.password;
    o.domain = d.domain;
    o.proxyUsername = d.proxyUsername;
    o.proxyPassword = d.proxyPassword;
    o.proxyDomain = d.proxyDomain;
    o.proxyHost = d.proxyHost;
    o.proxyPort = d.proxyPort;
    o.proxyType = d.proxyType;
    o.shouldPresentAuthenticationDialog = d.shouldPresentAuthenticationDialog;
    o.shouldPresentProxyAuthenticationDialog = d.shouldPresentProxyAuthenticationDialog;
    o.timeOutSeconds = d.timeOutSeconds;
    o.totalDeadlineSeconds = d.totalDeadlineSeconds;
    o.maximumResponseSize = d.maximumResponseSize;
    o.useHTTPVersionOne = d.useHTTPVersionOne;
    o.validatesSecureCertificate = d.validatesSecureCertificate;
    o.sslPeerName = d.sslPeerName;
    o.PACurl = d.PACurl;
    o.shouldPresentCredentialsBeforeChallenge = d.shouldPresentCredentialsBeforeChallenge;
    o.numberOfTimesToRetryOnTimeout = d.numberOfTimesToRetryOnTimeout;
    o.shouldUseRFC2616RedirectBehaviour = d.shouldUseRFC2616RedirectBehaviour;
    o.shouldAttemptPersistentConnection = d.shouldAttemptPersistentConnection;
    o.persistentConnectionTimeoutSeconds = d.persistentConnectionTimeoutSeconds;
}

} // namespace

std::shared_ptr<NetHTTPRequest> NetHTTPRequest::copy() const
{
    LOCKED;
    // The copy has the same URL and settings but none of the response state or blocks. It takes
    // the class's default cache, not this request's cache or cache policy.
    auto r = requestWithURL(d->url);
    copySettingsTo(*r);
    return r;
}

void NetHTTPRequest::copySettingsTo(NetHTTPRequest &r) const
{
    LOCKED;
    Private &o = *r.d;
    copyConnectionSettings(o, *d);
    o.delegate = d->delegate;
    o.requestMethod = d->requestMethod;
    o.postBody = d->postBody;
    o.shouldStreamPostDataFromDisk = d->shouldStreamPostDataFromDisk;
    // The post body path is copied but not didCreateTemporaryPostDataFile, so only the request
    // that made the temporary file removes it.
    o.postBodyFilePath = d->postBodyFilePath;
    o.postBodyParts = d->postBodyParts;
    o.downloadDestinationPath = d->downloadDestinationPath;
    o.temporaryFileDownloadPath = d->temporaryFileDownloadPath;
    o.uploadProgressDelegate = d->uploadProgressDelegate;
    o.downloadProgressDelegate = d->downloadProgressDelegate;
    o.postLength = d->postLength;
    o.haveBuiltPostBody = d->haveBuiltPostBody;
    o.shouldResetDownloadProgress = d->shouldResetDownloadProgress;
    o.shouldResetUploadProgress = d->shouldResetUploadProgress;
    o.showAccurateProgress = d->showAccurateProgress;
    o.defaultResponseEncoding = d->defaultResponseEncoding;
    o.allowResumeForFileDownloads = d->allowResumeForFileDownloads;
    o.userInfo = d->userInfo;
    o.tag = d->tag;
    o.shouldRedirect = d->shouldRedirect;
}

std::shared_ptr<NetHTTPRequest> NetHTTPRequest::HEADRequest()
{
    LOCKED;
    auto r = requestWithURL(d->url);
    Private &o = *r->d;
    copyConnectionSettings(o, *d);
    // The weak link to the main request keeps the HEAD request's events silent and routes its
    // failure to this request.
    o.mainRequest = weak_from_this();
    o.requestMethod = QStringLiteral("HEAD");
    // Marked as built, so no body is built for it.
    o.haveBuiltPostBody = true;
    return r;
}

QDateTime NetHTTPRequest::dateFromRFC1123String(const QString &text)
{
    const QString t = text.trimmed();
    const QLocale c = QLocale::c();
    // The day name is expected only when the text has a comma, and seconds only when it has
    // exactly two colons. For example, "ddd, dd MMM yyyy HH:mm:ss" is used for a text with a comma
    // and two colons.
    QString format = (t.contains(u',') ? QStringLiteral("ddd, ") : QString()) + QStringLiteral("dd MMM yyyy HH:mm")
                     + (t.split(u':').size() == 3 ? QStringLiteral(":ss") : QString());
    // The zone is always GMT/UTC on the wire; parse it off by hand.
    QString body = t;
    // The last word is cut off as the zone before parsing.
    const int lastSpace = body.lastIndexOf(u' ');
    QString zone;
    if (lastSpace > 0) {
        zone = body.mid(lastSpace + 1);
        body = body.left(lastSpace);
    }
    QDateTime dt = c.toDateTime(body, format);
    if (!dt.isValid())
        return {};
    dt.setTimeSpec(Qt::UTC);
    // A numeric zone moves the time back to UTC. For example, "+0200" gives sign 1, hh 2 and mm 0,
    // so addSecs(-7200). A named zone such as "GMT" leaves the time as parsed.
    if (zone.startsWith(u'+') || zone.startsWith(u'-')) {
        const int sign = zone.startsWith(u'-') ? -1 : 1;
        const int hh = zone.mid(1, 2).toInt(), mm = zone.mid(3, 2).toInt();
        dt = dt.addSecs(-sign * (hh * 3600 + mm * 60));
    }
    return dt;
}

QString NetHTTPRequest::mimeTypeForFileAtPath(const QString &path)
{
    // A path that doesn't exist gives an empty string.
    if (!QFileInfo::exists(path))
        return {};
    // The type is found by the file's extension only; an unknown one maps to
    // application/octet-stream.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return type.isDefault() ? QStringLiteral("application/octet-stream") : type.name();
}
