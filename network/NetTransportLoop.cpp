/*
 * Runs libcurl transfers on one multi handle from whichever thread calls runOnce, while other
 * threads hand work in through post(): a mutex-guarded queue whose wakeup breaks the poll. A
 * process-wide instance is built lazily with its own thread, which calls runOnce until stopped and
 * then closes the loop. Running transfers are held strongly in m_transfers, while attached
 * requests are held weakly and get statusTick about every 250 ms, or on every pass while bandwidth
 * is throttled. Once close() has run, later posts are dropped instead of queued.
 */
#include "NetTransportLoop.h"

#include "NetHTTPRequest.h"

#include <QCoreApplication>

#include <vector>

namespace {
std::mutex networkThreadMutex;
std::shared_ptr<NetTransportLoop> sharedLoop;
NetNetworkThread *sharedThread = nullptr; // owned; deleted by shutdownNetworkThread()
std::once_flag curlInitOnce;
constexpr auto tickInterval = std::chrono::milliseconds(250);
}

NetTransportLoop::NetTransportLoop()
{
    // curl_global_init runs once per process, before the first multi handle, however many loops
    // are built.
    std::call_once(curlInitOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_multi = curl_multi_init();
    m_lastTick = std::chrono::steady_clock::now();
}

NetTransportLoop::~NetTransportLoop()
{
    abandonTransfers();
    curl_multi_cleanup(m_multi);
}

void NetTransportLoop::abandonTransfers()
{
    // The walk runs over a moved-out copy, so a transferAbandoned callback that touches
    // m_transfers finds it empty and cannot disturb the iteration.
    auto transfers = std::move(m_transfers);
    m_transfers.clear();
    for (auto &[easy, request] : transfers) {
        curl_multi_remove_handle(m_multi, easy);
        request->transferAbandoned(easy);
    }
}

void NetTransportLoop::close()
{
    // Claims the loop thread, so isLoopThread() holds for the commands run here.
    m_thread = QThread::currentThreadId();
    // Draining and abandoning repeat until the queue is found empty under the mutex. m_closed is
    // set in that same critical section, so no post can slip in between the last drain and the
    // close.
    for (;;) {
        runCommands();
        abandonTransfers();
        std::lock_guard<std::mutex> guard(m_commandsMutex);
        if (m_commands.empty()) {
            m_closed = true;
            return;
        }
    }
}

std::shared_ptr<NetTransportLoop> NetTransportLoop::networkLoop()
{
    std::lock_guard<std::mutex> guard(networkThreadMutex);
    // After shutdownNetworkThread has reset sharedLoop, the next call starts a fresh loop and
    // thread pair.
    if (!sharedLoop) {
        sharedLoop = std::make_shared<NetTransportLoop>();
        sharedThread = new NetNetworkThread(sharedLoop);
        sharedThread->setObjectName(QStringLiteral("NetHTTPRequest network thread"));
        sharedThread->start();
        // The post routine is registered at most once per process, even across restarts, and only
        // if a QCoreApplication existed at that first start.
        static std::once_flag postRoutineOnce;
        std::call_once(postRoutineOnce, [] {
            if (QCoreApplication::instance())
                qAddPostRoutine(&NetTransportLoop::shutdownNetworkThread);
        });
    }
    return sharedLoop;
}

void NetTransportLoop::shutdownNetworkThread()
{
    NetNetworkThread *thread = nullptr;
    std::shared_ptr<NetTransportLoop> loop;
    {
        std::lock_guard<std::mutex> guard(networkThreadMutex);
        thread = sharedThread;
        // Moving the loop out under the lock keeps it alive until the thread is joined. A
        // networkLoop() call in the meantime builds a new pair.
        loop = std::move(sharedLoop);
        sharedThread = nullptr;
        sharedLoop.reset();
    }
    if (thread) {
        // stop() sets the flag and posts an empty command to wake the poll. wait() then joins once
        // run() has closed the loop.
        thread->stop();
        thread->wait();
        delete thread;
    }
}

void NetTransportLoop::post(std::function<void()> fn)
{
    std::function<void()> refused; // let go outside the lock: it may hold a request's last owner
    {
        std::lock_guard<std::mutex> guard(m_commandsMutex);
        if (m_closed)
            refused = std::move(fn);
        else
            m_commands.push_back(std::move(fn));
    }
    // Only a queued command wakes curl_multi_poll on the loop thread, so it runs without waiting
    // out the poll timeout.
    if (!refused)
        curl_multi_wakeup(m_multi);
}

bool NetTransportLoop::isLoopThread() const
{
    // False until some thread has called runOnce or close; after that, true only on the thread
    // that called it last.
    return m_thread.load() == QThread::currentThreadId();
}

// One command is taken per lock and run outside it, so a command may post more, and those run in
// this same drain.
void NetTransportLoop::runCommands()
{
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> guard(m_commandsMutex);
            if (m_commands.empty())
                return;
            fn = std::move(m_commands.front());
            m_commands.pop_front();
        }
        fn();
    }
}

void NetTransportLoop::addTransfer(CURL *easy, std::shared_ptr<NetHTTPRequest> request)
{
    // A second add with the same easy handle replaces the request held for it.
    m_transfers[easy] = std::move(request);
    curl_multi_add_handle(m_multi, easy);
}

void NetTransportLoop::removeTransfer(CURL *easy)
{
    curl_multi_remove_handle(m_multi, easy);
    // The request may drop its last owner here; keep it until this call is over.
    auto it = m_transfers.find(easy);
    if (it != m_transfers.end()) {
        std::shared_ptr<NetHTTPRequest> keep = std::move(it->second);
        m_transfers.erase(it);
        // The empty command takes the last reference to the next drain on the loop thread, where
        // it is released.
        post([keep] {});
    }
}

void NetTransportLoop::attach(const std::shared_ptr<NetHTTPRequest> &request)
{
    // Held weakly, so attaching never extends a request's life. The raw-pointer key lets detach
    // work from a const pointer.
    m_attached[request.get()] = request;
}

void NetTransportLoop::detach(const NetHTTPRequest *request)
{
    m_attached.erase(request);
}

void NetTransportLoop::tick()
{
    // Strong references are taken first, so each request lives through its own tick, and a tick
    // that attaches or detaches cannot disturb the map walk.
    std::vector<std::shared_ptr<NetHTTPRequest>> requests;
    for (auto &[key, weak] : m_attached) {
        if (auto r = weak.lock())
            requests.push_back(std::move(r));
    }
    for (auto &r : requests)
        r->statusTick();
}

void NetTransportLoop::runOnce(int maxWaitMs)
{
    m_thread = QThread::currentThreadId();
    runCommands();

    int running = 0;
    curl_multi_perform(m_multi, &running);
    int queued = 0;
    // Only CURLMSG_DONE for handles still in m_transfers reaches a request. The shared_ptr copy
    // keeps it alive even if transferDone removes its transfer.
    while (CURLMsg *msg = curl_multi_info_read(m_multi, &queued)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        CURL *easy = msg->easy_handle;
        const CURLcode result = msg->data.result;
        auto it = m_transfers.find(easy);
        if (it == m_transfers.end())
            continue;
        std::shared_ptr<NetHTTPRequest> request = it->second;
        request->transferDone(easy, result);
    }
    // Runs what the completions posted, such as the releases queued by removeTransfer.
    runCommands();

    const bool throttled = NetHTTPRequest::isBandwidthThrottled();
    // While throttled, the wait is capped (250 gives 50) and tick runs on every pass, but
    // m_lastTick advances only at 250 ms steps.
    const int wait = throttled ? std::min(maxWaitMs, 50) : maxWaitMs;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastTick >= tickInterval || throttled) {
        if (now - m_lastTick >= tickInterval)
            m_lastTick = now;
        tick();
        runCommands();
    }
    {
        // Skips the poll when something was posted meanwhile, so it runs on the next pass without
        // delay.
        std::lock_guard<std::mutex> guard(m_commandsMutex);
        if (!m_commands.empty())
            return;
    }
    int fds = 0;
    // Returns on socket activity, the timeout, or a curl_multi_wakeup from post().
    curl_multi_poll(m_multi, nullptr, 0, wait, &fds);
}

void NetNetworkThread::run()
{
    // Each pass blocks for at most 250 ms, so m_stop is seen within about that time even without a
    // wakeup.
    while (!m_stop)
        m_loop->runOnce(250);
    // Commands posted while the loop stopped (a cancel by an owner letting go, the release of a
    // finished transfer) would otherwise stay queued, holding their requests and the loop.
    m_loop->close();
}
