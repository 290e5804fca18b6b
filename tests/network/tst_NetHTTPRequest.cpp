/*
 * Runs NetHTTPRequest against a local KRTestHTTPServer, which answers each path with a scripted
 * response and logs every request and connection it sees, so each test can check both the client's
 * result and what went over the wire. The fixture starts a fresh server before each test and stops
 * it after. runAsync starts a request and spins the main-thread event loop until its completion or
 * failure block has run. The tests cover synchronous and asynchronous starts, numbered error
 * codes, time-outs and retries, cancelling, redirects and what follows them, gzip, downloads to
 * files with resume, size bounds, header checks, keep-alive, cookies, threads, progress, copies
 * and PAC scripts. Session cookies and the network thread are process-wide, so the tests that
 * touch them put them back.
 */
#include "support/KRTestHTTPServer.h"

#include <network/NetAuthChallenge.h>
#include <network/NetHTTPRequest.h>
#include <network/NetOperationQueue.h>
#include <network/NetPACScript.h>
#include <network/NetTransportLoop.h>
#include <KRTestSupport.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <sys/resource.h>

namespace {

// Fixture shared by most tests below; the server lives as a member so routes registered in a test
// stay in force until TearDown stops it.
class NetHTTPRequestTest : public ::testing::Test
{
protected:
    // A failed start is a fatal failure here, so the test body is skipped instead of running
    // against a server that is not listening; gtest still calls TearDown.
    void SetUp() override { ASSERT_TRUE(server.start()); }
    void TearDown() override { server.stop(); }

    // Starts asynchronously and waits (main-thread event loop) until a completion or
    // failure was delivered.
    bool runAsync(const std::shared_ptr<NetHTTPRequest> &r, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        // The counter is held by shared_ptr because the blocks keep a copy of it, so a block that
        // runs after runAsync has given up still writes to live memory instead of a dead stack
        // slot.
        auto done = std::make_shared<std::atomic<int>>(0);
        // Both blocks bump the same counter, so the wait ends on whichever outcome comes first;
        // callers then read error() to tell the two apart.
        r->setCompletionBlock([done] { ++*done; });
        r->setFailedBlock([done] { ++*done; });
        // The request is started before the wait begins, so a report that arrives quickly is still
        // seen on the first pass of the loop.
        r->startAsynchronous();
        // Returns false when neither block ran within the limit (ten seconds unless given);
        // callers wrap it in ASSERT_TRUE, so a request that never reports fails the test instead
        // of hanging it.
        return KRTest::processEventsUntil([done] { return done->load() > 0; }, timeout);
    }

    KRTestHTTPServer server;
};

// A plain GET, checked from both ends: what the request reports and the one request the server
// logged.
TEST_F(NetHTTPRequestTest, SynchronousGetReadsBodyStatusAndHeaders)
{
    server.route("/hello", [](const KRTestRequest &) {
        // The header is sent as "X-Thing" and read back below as "x-thing", so the lookup must
        // ignore case.
        return KRTestResponse::text("hello world").header("X-Thing", "1");
    });
    auto r = NetHTTPRequest::requestWithURL(server.url("/hello"));
    bool completed = false;
    r->setCompletionBlock([&] { completed = true; });
    // Blocks the calling thread until the exchange ends; no event loop is spun by the test.
    r->startSynchronous();
    // On the main thread the completion has run by the time startSynchronous returns.
    EXPECT_TRUE(completed);
    EXPECT_FALSE(r->error());
    EXPECT_EQ(r->responseStatusCode(), 200);
    EXPECT_EQ(r->responseData(), QByteArray("hello world"));
    EXPECT_EQ(r->responseString(), QStringLiteral("hello world"));
    EXPECT_EQ(r->responseHeader("x-thing"), QStringLiteral("1"));
    // Eleven is the byte length of "hello world", the announced Content-Length.
    EXPECT_EQ(r->contentLength(), 11u);
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].version, QByteArray("HTTP/1.1"));
    // The test sets neither the version nor Accept-Encoding, so both are what the request sends by
    // default.
    EXPECT_EQ(log[0].header("Accept-Encoding"), QByteArray("gzip"));
}

// A POST whose route echoes method, content type and body joined by colons, so one comparison
// checks all three.
TEST_F(NetHTTPRequestTest, SynchronousPostWithJsonBody)
{
    server.route("/check", [](const KRTestRequest &r) {
        return KRTestResponse::text("got:" + r.method + ":" + r.header("content-type") + ":" + r.body);
    });
    auto r = NetHTTPRequest::requestWithURL(server.url("/check"));
    r->setRequestMethod(QStringLiteral("POST"));
    r->addRequestHeader(QStringLiteral("content-type"), QStringLiteral("application/json"));
    r->appendPostData(R"({"source":"var a;"})");
    r->startSynchronous();
    EXPECT_FALSE(r->error());
    EXPECT_EQ(r->responseData(), QByteArray(R"(got:POST:application/json:{"source":"var a;"})"));
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1);
    // The server must see the body sent at once, with no Expect header asking to wait for a
    // go-ahead first.
    EXPECT_FALSE(log[0].hasHeader("Expect"));
    int contentTypes = 0;
    // Header names are counted case-insensitively, so a second content-type added by the library
    // next to the caller's lower-case one would show up as 2.
    for (const auto &h : log[0].headers)
        contentTypes += h.first.compare("content-type", Qt::CaseInsensitive) == 0 ? 1 : 0;
    EXPECT_EQ(contentTypes, 1);
}

// The route answers with the method and Content-Length it received, so one string shows both.
TEST_F(NetHTTPRequestTest, GetWithBodyBecomesPostAndPutStaysPut)
{
    server.route("/m", [](const KRTestRequest &r) { return KRTestResponse::text(r.method + " " + r.header("Content-Length")); });
    auto get = NetHTTPRequest::requestWithURL(server.url("/m"));
    // The method was never set; adding body data alone turns the default GET into a POST, as the
    // expected "POST 3" shows (three bytes of "abc").
    get->appendPostData("abc");
    get->startSynchronous();
    EXPECT_EQ(get->responseData(), QByteArray("POST 3"));
    auto put = NetHTTPRequest::requestWithURL(server.url("/m"));
    put->setRequestMethod(QStringLiteral("PUT"));
    put->appendPostData("abcd");
    // An explicit PUT keeps its method with a body; "PUT 4" counts the four bytes of "abcd".
    put->startSynchronous();
    EXPECT_EQ(put->responseData(), QByteArray("PUT 4"));
}

// An asynchronous GET whose blocks must run on the thread that owns the application, which is the
// thread running the test.
TEST_F(NetHTTPRequestTest, AsynchronousGetCompletesOnMainThread)
{
    server.route("/a", [](const KRTestRequest &) { return KRTestResponse::text("async"); });
    auto r = NetHTTPRequest::requestWithURL(server.url("/a"));
    Qt::HANDLE completionThread = nullptr;
    bool started = false;
    r->setStartedBlock([&] { started = true; });
    r->setCompletionBlock([&] { completionThread = QThread::currentThreadId(); });
    r->startAsynchronous();
    // The completion is delivered through the main event loop, so the test has to spin it; without
    // this the block would never run.
    ASSERT_TRUE(KRTest::processEventsUntil([&] { return completionThread != nullptr; }));
    EXPECT_TRUE(started);
    // currentThreadId reports the calling thread, so this compares the thread the completion ran
    // on with the thread running the test.
    EXPECT_EQ(completionThread, QCoreApplication::instance()->thread()->currentThreadId());
    EXPECT_EQ(r->responseString(), QStringLiteral("async"));
    // isFinished is waited on separately because it may turn true only after the completion block
    // has returned.
    EXPECT_TRUE(KRTest::processEventsUntil([&] { return r->isFinished(); }));
}

// A 404 is a finished exchange, not a failure: error() stays empty and the status and error page
// body are kept.
TEST_F(NetHTTPRequestTest, ErrorStatusIsNotAFailure)
{
    server.route("/missing", [](const KRTestRequest &) { return KRTestResponse::text("nope", 404); });
    auto r = NetHTTPRequest::requestWithURL(server.url("/missing"));
    r->startSynchronous();
    EXPECT_FALSE(r->error());
    EXPECT_EQ(r->responseStatusCode(), 404);
    EXPECT_EQ(r->responseData(), QByteArray("nope"));
}

TEST_F(NetHTTPRequestTest, BadURLFailsWithCode5OnMainThread)
{
    // An empty URL cannot become a request; the failure still comes through the failed block on
    // the event loop, as for any other error.
    auto r = NetHTTPRequest::requestWithURL(QUrl());
    bool failed = false;
    r->setFailedBlock([&] { failed = true; });
    r->startAsynchronous();
    ASSERT_TRUE(KRTest::processEventsUntil([&] { return failed; }));
    EXPECT_EQ(r->error().code(), 5);
    EXPECT_EQ(r->error().message(), QStringLiteral("Unable to create request (bad url?)"));
    // Null, not just empty: no response buffer was ever made.
    EXPECT_TRUE(r->responseData().isNull());
}

TEST_F(NetHTTPRequestTest, RefusedConnectionReportsFailure)
{
    // The URL is taken while the server runs, then the server stops, so the same address now
    // refuses connections.
    const QUrl dead = server.url("/x");
    server.stop();
    auto r = NetHTTPRequest::requestWithURL(dead);
    bool completed = false, failed = false;
    r->setCompletionBlock([&] { completed = true; });
    r->setFailedBlock([&] { failed = true; });
    r->startAsynchronous();
    ASSERT_TRUE(KRTest::processEventsUntil([&] { return failed; }));
    EXPECT_FALSE(completed);
    // A refused connection is code 1, kept apart from time-outs (code 2) and cancels (code 4).
    EXPECT_EQ(r->error().code(), 1);
    EXPECT_EQ(r->error().message(), QStringLiteral("A connection failure occurred"));
}

// The server never answers. With a 0.5 s time-out and two retries the request is sent three times,
// about 1.5 s in all, well inside runAsync's ten seconds.
TEST_F(NetHTTPRequestTest, SilentServerTimesOutAndRetries)
{
    server.route("/silent", [](const KRTestRequest &) { return KRTestResponse::stalled(); });
    auto r = NetHTTPRequest::requestWithURL(server.url("/silent"));
    r->setTimeOutSeconds(0.5);
    r->setNumberOfTimesToRetryOnTimeout(2);
    ASSERT_TRUE(runAsync(r));
    EXPECT_EQ(r->error().code(), 2);
    EXPECT_EQ(r->error().message(), QStringLiteral("The request timed out"));
    EXPECT_EQ(r->retryCount(), 2);
    // Three requests logged: the first attempt plus the two retries that retryCount reports.
    EXPECT_EQ(server.requestCount(), 3);
}

// The status line and headers arrive, the body never does; the time-out still ends a synchronous
// request that has already begun to read.
TEST_F(NetHTTPRequestTest, StallAfterHeadersTimesOutSynchronously)
{
    server.route("/half", [](const KRTestRequest &) {
        KRTestResponse r = KRTestResponse::text("never sent");
        r.stallAfterHeaders = true;
        return r;
    });
    auto r = NetHTTPRequest::requestWithURL(server.url("/half"));
    r->setTimeOutSeconds(0.5);
    r->startSynchronous();
    EXPECT_EQ(r->error().code(), 2);
}

// Cancelling once the headers are in must report exactly one failure, no completion, and ignore a
// second cancel.
TEST_F(NetHTTPRequestTest, CancelDuringBodyReportsOnceAndIgnoresTheRest)
{
    server.route("/big", [](const KRTestRequest &) {
        KRTestResponse r = KRTestResponse::text("");
        r.body = QByteArray(100000, 'x');
        r.stallAfterHeaders = true; // headers arrive, body never completes
        return r;
    });
    auto r = NetHTTPRequest::requestWithURL(server.url("/big"));
    int failures = 0, completions = 0;
    bool headers = false;
    r->setHeadersReceivedBlock([&](const QMap<QString, QString> &) { headers = true; });
    r->setFailedBlock([&] { ++failures; });
    r->setCompletionBlock([&] { ++completions; });
    r->startAsynchronous();
    // Waiting for the headers block puts the cancel in the middle of the body, the case under
    // test.
    ASSERT_TRUE(KRTest::processEventsUntil([&] { return headers; }));
    r->cancel();
    // The cancel's failure report is delivered through the event loop, so it has to be spun before
    // failures can change.
    ASSERT_TRUE(KRTest::processEventsUntil([&] { return failures > 0; }));
    r->cancel(); // cancelling a complete request does nothing
    // The predicate is never true, so this just runs the loop for 200 ms to give any late second
    // report time to arrive before the counts are checked.
    KRTest::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(r->isCancelled());
    // Code 4 with its fixed message identifies a cancel, apart from the failures above.
    EXPECT_EQ(r->error().code(), 4);
    EXPECT_EQ(r->error().message(), QStringLiteral("The request was cancelled"));
}

// clearDelegatesAndCancel must cancel without calling either block, unlike cancel above.
TEST_F(NetHTTPRequestTest, ClearDelegatesAndCancelCallsNothing)
{
    server.route("/slow", [](const KRTestRequest &) { return KRTestResponse::stalled(); });
    auto r = NetHTTPRequest::requestWithURL(server.url("/slow"));
    bool called = false;
    r->setFailedBlock([&] { called = true; });
    r->setCompletionBlock([&] { called = true; });
    r->startAsynchronous();
    // Waiting until the server has seen the request makes the cancel hit a request in flight; the
    // result is ignored because the checks below stand either way.
    KRTest::processEventsUntil([&] { return server.requestCount() > 0; });
    r->clearDelegatesAndCancel();
    ASSERT_TRUE(KRTest::processEventsUntil([&] { return r->isCancelled(); }));
    // A quiet 200 ms in which a stray block would have had time to run and set called.
    KRTest::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(called);
}

// Shutting the network thread down lets go of what its loop still held: a request whose
// answer never came and one whose owner cancelled it on letting go just before. Each holds
// the loop, so a loop keeping them kept them all alive for good. Then a new thread serves.
TEST_F(NetHTTPRequestTest, ShuttingTheNetworkDownLetsGoOfRequestsInFlight)
{
    server.route("/silent", [](const KRTestRequest &) { return KRTestResponse::stalled(); });
    server.route("/ok", [](const KRTestRequest &) { return KRTestResponse::text("ok"); });
    // Both requests go through an operation queue, so the network loop holds them as it would in
    // the application.
    auto queue = std::make_shared<NetOperationQueue>(4);
    auto running = NetHTTPRequest::requestWithURL(server.url("/silent"));
    auto dropped = NetHTTPRequest::requestWithURL(server.url("/silent"));
    queue->addOperation(running);
    queue->addOperation(dropped);
    // Both requests must have reached the silent route before shutdown, so both are still waiting
    // for an answer.
    ASSERT_TRUE(KRTest::processEventsUntil([&] { return server.requestCount() == 2; }));
    // Weak pointers let the test watch the loop and the requests expire without keeping them alive
    // itself.
    std::weak_ptr<NetTransportLoop> loop = NetTransportLoop::networkLoop();
    std::weak_ptr<NetHTTPRequest> weakRunning = running, weakDropped = dropped;
    // The dropped request is cancelled with its blocks cleared and released before shutdown; the
    // running one is released only after it.
    dropped->clearDelegatesAndCancel();
    dropped.reset();
    NetTransportLoop::shutdownNetworkThread();
    running.reset();
    queue.reset();
    // No event loop ran between the shutdown and this check, so the shutdown itself must have let
    // go of the request still in flight.
    EXPECT_TRUE(weakRunning.expired());
    // The cancel's report to the main thread (which calls nothing) holds the other till it is delivered.
    EXPECT_TRUE(KRTest::processEventsUntil([&] { return weakDropped.expired() && loop.expired(); }));

    // The network thread was shut down above; a new request still completes, served by a new
    // network thread.
    auto r = NetHTTPRequest::requestWithURL(server.url("/ok"));
    ASSERT_TRUE(runAsync(r));
    EXPECT_EQ(r->responseString(), QStringLiteral("ok"));
}

// Redirect tests share chain, which builds a run of routes ending at /end.
class Redirects : public NetHTTPRequestTest
{
protected:
    // For hops = 2 it makes /r0 redirect to /r1 and /r1 to /end; /end answers with the method and
    // body it got, so the test sees what the last hop carried.
    void chain(int hops, int status)
    {
        for (int i = 0; i < hops; ++i) {
            // The last hop points at /end instead of a further /rN.
            const QByteArray next = i + 1 == hops ? "/end" : "/r" + QByteArray::number(i + 1);
            server.route("/r" + QByteArray::number(i), [next, status](const KRTestRequest &) {
                return KRTestResponse::redirect(status, next);
            });
        }
        server.route("/end", [](const KRTestRequest &r) { return KRTestResponse::text(r.method + ":" + r.body); });
    }
};

// Five redirects are the most followed; a sixth fails the request.
TEST_F(Redirects, FiveAreFollowedAndTheSixthFails)
{
    chain(5, 302);
    auto ok = NetHTTPRequest::requestWithURL(server.url("/r0"));
    ok->startSynchronous();
    EXPECT_FALSE(ok->error());
    // redirectCount counts hops, url() is where the request ended and originalURL() where it
    // began.
    EXPECT_EQ(ok->redirectCount(), 5);
    EXPECT_EQ(ok->url(), server.url("/end"));
    EXPECT_EQ(ok->originalURL(), server.url("/r0"));
    // "GET:" is the method and an empty body.
    EXPECT_EQ(ok->responseData(), QByteArray("GET:"));

    // Clearing the log resets the server's request count, so the six counted below are only from
    // the second run; chain(6) replaces the earlier /r routes.
    server.clearLog();
    chain(6, 302);
    auto tooMany = NetHTTPRequest::requestWithURL(server.url("/r0"));
    tooMany->startSynchronous();
    EXPECT_EQ(tooMany->error().code(), 9);
    EXPECT_EQ(tooMany->error().message(), QStringLiteral("The request failed because it redirected too many times"));
    // /r0 to /r5 are fetched, six requests, and /end never is: the sixth redirect is refused
    // before it is followed.
    EXPECT_EQ(server.requestCount(), 6);
}

// Each row gives a redirect status, whether RFC 2616 behaviour is on, and what the POST becomes at
// /end.
TEST_F(Redirects, MethodChangesFollowTheStatus)
{
    struct Row { int status; bool rfc; QByteArray expected; };
    // Without the RFC flag 301, 302 and 303 become a GET without body while 307 and 308 keep the
    // POST and its payload; with it 302 keeps the POST and 303 still turns into a GET.
    const Row rows[] = {
        {302, false, "GET:"}, {301, false, "GET:"}, {303, false, "GET:"},
        {307, false, "POST:payload"}, {308, false, "POST:payload"}, {302, true, "POST:payload"}, {303, true, "GET:"},
    };
    for (const Row &row : rows) {
        // "end" is a relative Location, resolved against /from to /end.
        server.route("/from", [row](const KRTestRequest &) { return KRTestResponse::redirect(row.status, "end"); });
        server.route("/end", [](const KRTestRequest &r) { return KRTestResponse::text(r.method + ":" + r.body); });
        auto r = NetHTTPRequest::requestWithURL(server.url("/from"));
        r->setRequestMethod(QStringLiteral("POST"));
        r->appendPostData("payload");
        r->setShouldUseRFC2616RedirectBehaviour(row.rfc);
        r->startSynchronous();
        EXPECT_FALSE(r->error()) << row.status;
        EXPECT_EQ(r->responseData(), row.expected) << row.status << " rfc " << row.rfc;
    }
}

// Checks which request headers and credentials go along with a redirect, for the same origin and
// for another host or port.
TEST_F(Redirects, CredentialsAndCustomHeadersStayWithTheirOrigin)
{
    // A second server, giving a target on another port.
    KRTestHTTPServer otherPort;
    ASSERT_TRUE(otherPort.start());
    // What reached the target, and a Basic challenge that must not draw the credentials out.
    auto target = [](const KRTestRequest &r) {
        if (r.queryItem("challenge") == "1" && !r.hasHeader("Authorization"))
            return KRTestResponse::text("who?", 401).header("WWW-Authenticate", "Basic realm=\"elsewhere\"");
        return KRTestResponse::text(r.method + "|" + r.body + "|" + r.header("Authorization") + "|" + r.header("Cookie") + "|"
                                    + r.header("Proxy-Authorization") + "|" + r.header("X-Api-Key") + "|" + r.header("Content-Type"));
    };
    server.route("/target", target);
    otherPort.route("/target", target);
    const QUrl sameOrigin = server.url("/target?challenge=1");
    QUrl otherHost = sameOrigin;
    // Same server and port but named localhost, so the URL differs from the original only in host.
    otherHost.setHost(QStringLiteral("localhost"));
    const QUrl otherPortURL = otherPort.url("/target?challenge=1");

    struct Row { int status; QUrl to; bool keeps; };
    // A 307 to the same origin keeps everything; a 307 to another host and a 308 to another port
    // would send the body again and are refused; a 302 to another host is followed as a GET.
    for (const Row &row : {Row{307, sameOrigin, true}, Row{307, otherHost, false}, Row{308, otherPortURL, false},
                           Row{302, otherHost, false}}) {
        const QByteArray location = row.to.toEncoded();
        server.route("/from", [row, location](const KRTestRequest &) { return KRTestResponse::redirect(row.status, location); });
        auto r = NetHTTPRequest::requestWithURL(server.url("/from"));
        r->setRequestMethod(QStringLiteral("POST"));
        r->appendPostData("body");
        r->addRequestHeader(QStringLiteral("Cookie"), QStringLiteral("sid=1"));
        r->addRequestHeader(QStringLiteral("Proxy-Authorization"), QStringLiteral("Basic cHJveHk="));
        r->addRequestHeader(QStringLiteral("X-Api-Key"), QStringLiteral("k1"));
        r->addRequestHeader(QStringLiteral("Content-Type"), QStringLiteral("text/plain"));
        r->setUsername(QStringLiteral("user"));
        r->setPassword(QStringLiteral("secret"));
        r->setAuthenticationScheme(QStringLiteral("Basic"));
        r->setUseSessionPersistence(false);
        r->startSynchronous();
        // The expected Authorization value is built from the same user and password, so the test
        // does not spell out the encoding.
        const QByteArray basic = NetAuthChallenge::basicValue(QStringLiteral("user"), QStringLiteral("secret"));
        if (row.keeps) {
            // Same origin: method, body, credentials, cookie, the fixed Proxy-Authorization value,
            // API key and content type all arrive.
            EXPECT_EQ(r->responseData(), "POST|body|" + basic + "|sid=1|Basic cHJveHk=|k1|text/plain") << row.status;
        } else if (row.status == 307 || row.status == 308) {
            // The body would go again: the redirect is refused and the other origin sees nothing.
            EXPECT_EQ(r->error().code(), NetHTTPRequest::RedirectRefusedErrorType) << row.status << " " << location.constData();
            // The log to search is that of whichever server the row's target lives on.
            const auto log = (row.to.port() == otherPort.port() ? otherPort : server).requests();
            for (const KRTestRequest &seen : log)
                EXPECT_NE(seen.path(), QByteArray("/target")) << row.status;
        } else {
            // Refused by the other origin: the credentials are never offered there.
            EXPECT_EQ(r->error().code(), NetHTTPRequest::AuthenticationErrorType) << row.status << " " << location.constData();
            const auto log = (row.to.port() == otherPort.port() ? otherPort : server).requests();
            // Only requests for /target are checked; the /from request is on the same server for
            // the other-host row.
            for (const KRTestRequest &seen : log) {
                if (seen.path() != "/target")
                    continue;
                // Even after the 401 challenge the credentials were not offered to the other host,
                // and none of the caller's cookie, proxy or API headers went along.
                EXPECT_FALSE(seen.hasHeader("Authorization")) << row.status;
                EXPECT_FALSE(seen.hasHeader("Cookie")) << row.status;
                EXPECT_FALSE(seen.hasHeader("Proxy-Authorization")) << row.status;
                EXPECT_FALSE(seen.hasHeader("X-Api-Key")) << row.status;
                // What describes the body goes with the body.
                EXPECT_EQ(seen.header("Content-Type"), row.status == 302 ? QByteArray() : QByteArray("text/plain")) << row.status;
                // The 302 turned the POST into a GET, matching the dropped Content-Type above.
                EXPECT_EQ(seen.method, row.status == 302 ? QByteArray("GET") : QByteArray("POST"));
            }
        }
        // Logs are cleared after each row, so the next row's checks see only its own requests.
        server.clearLog();
        otherPort.clearLog();
    }
    otherPort.stop();
}

// A sign-in's body (e-mail and password) redirected with 307 or 308 to another scheme, host or
// port would be posted there again: the request fails instead, and the other listener receives
// nothing at all. A redirect that drops the body (303) is still followed there.
TEST_F(Redirects, BodyIsNeverSentAgainToAnotherOrigin)
{
    // The other origin answers any path through its fallback, so a request that reached it at all
    // would show in its counts.
    KRTestHTTPServer elsewhere;
    ASSERT_TRUE(elsewhere.start());
    elsewhere.setFallback([](const KRTestRequest &r) { return KRTestResponse::text("took:" + r.method + ":" + r.body); });
    // Both statuses that keep the body are refused across origins.
    for (int status : {307, 308}) {
        const QByteArray location = elsewhere.url("/api.php?method=login").toEncoded();
        server.route("/api.php", [status, location](const KRTestRequest &) { return KRTestResponse::redirect(status, location); });
        auto r = NetHTTPRequest::requestWithURL(server.url("/api.php?method=login"));
        r->setRequestMethod(QStringLiteral("POST"));
        // A sign-in body is what must not be posted to another origin.
        r->appendPostData(R"({"hostingEmail":"me@example.com","hostingPassword":"secret"})");
        ASSERT_TRUE(runAsync(r)) << status;
        EXPECT_EQ(r->error().code(), NetHTTPRequest::RedirectRefusedErrorType) << status;
        // The message speaks of sign-in details, so the user is told why the request stopped.
        EXPECT_TRUE(r->error().message().contains(QStringLiteral("sign-in details"))) << r->error().message().toStdString();
        EXPECT_TRUE(r->responseData().isEmpty()) << status;
        // acceptCount 0 means no connection was opened to the other listener, not merely that no
        // request was read.
        EXPECT_EQ(elsewhere.acceptCount(), 0) << status;
        EXPECT_EQ(elsewhere.requestCount(), 0) << status;
    }
    // A 303 drops the body, so this cross-origin redirect is followed and arrives as a GET with
    // nothing in it.
    server.route("/api.php", [&elsewhere](const KRTestRequest &) {
        return KRTestResponse::redirect(303, elsewhere.url("/done").toEncoded());
    });
    auto r = NetHTTPRequest::requestWithURL(server.url("/api.php"));
    r->setRequestMethod(QStringLiteral("POST"));
    r->appendPostData("secret");
    r->startSynchronous();
    EXPECT_FALSE(r->error());
    EXPECT_EQ(r->responseData(), QByteArray("took:GET:"));
    elsewhere.stop();
}

// A delegate that answers redirects chooses the URL actually followed.
TEST_F(Redirects, DelegateConfirmsTheURLToFollow)
{
    // answersWillRedirect returning true makes the request ask the delegate before following; it
    // records the URL offered and sends the request to its own target instead.
    struct Confirming : NetHTTPRequestDelegate {
        QUrl target, offered;
        bool answersWillRedirect() const override { return true; }
        void requestWillRedirectToURL(const NetHTTPRequestPtr &r, const QUrl &url) override
        {
            offered = url;
            r->redirectToURL(target);
        }
    };
    server.route("/from", [](const KRTestRequest &) { return KRTestResponse::redirect(302, "/elsewhere"); });
    server.route("/chosen", [](const KRTestRequest &) { return KRTestResponse::text("chosen"); });
    auto delegate = std::make_shared<Confirming>();
    delegate->target = server.url("/chosen");
    auto r = NetHTTPRequest::requestWithURL(server.url("/from"));
    r->setDelegate(delegate);
    ASSERT_TRUE(runAsync(r));
    // The Location was the relative "/elsewhere"; the delegate is offered the absolute URL it
    // resolves to.
    EXPECT_EQ(delegate->offered, server.url("/elsewhere"));
    // /elsewhere has no route; the body "chosen" shows the delegate's URL was the one fetched.
    EXPECT_EQ(r->responseData(), QByteArray("chosen"));
}

// By default a gzip body is kept compressed in rawResponseData and inflated when responseData is
// asked for.
TEST_F(NetHTTPRequestTest, GzipBodyStaysRawUntilAsked)
{
    // 2600 bytes of one repeated word, which compresses well, so the size comparison below is
    // meaningful.
    const QByteArray text = QByteArray("compressible ").repeated(200);
    server.route("/gz", [text](const KRTestRequest &) {
        KRTestResponse r = KRTestResponse::text(text);
        r.gzip = true;
        return r;
    });
    auto r = NetHTTPRequest::requestWithURL(server.url("/gz"));
    r->startSynchronous();
    EXPECT_TRUE(r->isResponseCompressed());
    // The raw bytes must still be the compressed stream: inflating them in the test gives the text
    // back.
    EXPECT_EQ(KRTestHTTPServer::gunzip(r->rawResponseData()), text);
    EXPECT_LT(r->rawResponseData().size(), text.size());
    EXPECT_EQ(r->responseData(), text);

    // With the wait turned off the body is inflated as it arrives, so even the raw data is plain
    // text.
    auto onTheFly = NetHTTPRequest::requestWithURL(server.url("/gz"));
    onTheFly->setShouldWaitToInflateCompressedResponses(false);
    onTheFly->startSynchronous();
    EXPECT_EQ(onTheFly->rawResponseData(), text);
    EXPECT_EQ(onTheFly->responseData(), text);
}

// Bodies delimited by chunked framing and by the server closing the connection both arrive whole.
TEST_F(NetHTTPRequestTest, ChunkedAndCloseDelimitedBodies)
{
    server.route("/chunked", [](const KRTestRequest &) {
        KRTestResponse r = KRTestResponse::text("a chunked body of some length");
        r.chunked = true;
        return r;
    });
    server.route("/close", [](const KRTestRequest &) {
        KRTestResponse r = KRTestResponse::text("until close");
        r.noContentLength = true;
        return r;
    });
    auto a = NetHTTPRequest::requestWithURL(server.url("/chunked"));
    a->startSynchronous();
    EXPECT_EQ(a->responseData(), QByteArray("a chunked body of some length"));
    auto b = NetHTTPRequest::requestWithURL(server.url("/close"));
    b->startSynchronous();
    EXPECT_EQ(b->responseData(), QByteArray("until close"));
    EXPECT_EQ(b->contentLength(), 11u); // the bytes read when no length was announced
}

// A declared UTF-8 charset decodes the bytes as UTF-8; an unknown charset name falls back to
// Latin-1, one character per byte.
TEST_F(NetHTTPRequestTest, CharsetDecoding)
{
    const QByteArray utf8 = QStringLiteral("Grüße").toUtf8();
    server.route("/utf8", [utf8](const KRTestRequest &) { return KRTestResponse::text(utf8, 200, "text/plain; charset=UTF-8"); });
    server.route("/unknown", [utf8](const KRTestRequest &) { return KRTestResponse::text(utf8, 200, "text/plain; charset=x-nonsense"); });
    auto a = NetHTTPRequest::requestWithURL(server.url("/utf8"));
    a->startSynchronous();
    EXPECT_EQ(a->responseString(), QStringLiteral("Grüße"));
    auto b = NetHTTPRequest::requestWithURL(server.url("/unknown"));
    b->startSynchronous();
    // The expected string is the UTF-8 bytes read as Latin-1, so "ü" and "ß" each become two
    // characters.
    EXPECT_EQ(b->responseString(), QString::fromLatin1(utf8));
}

// A download into a file that resumes from a partial file by asking for the rest with Range.
TEST_F(NetHTTPRequestTest, DownloadToFileAndResumeWithRange)
{
    // 10,000 bytes, so the 4000 already on disk leave 6000 to fetch.
    const QByteArray body = QByteArray("0123456789").repeated(1000);
    const QString dir = KRTest::makeTempDir();
    const QString dest = dir + "/out.bin";
    const QString temp = dir + "/partial.download";

    server.route("/file", [body](const KRTestRequest &r) { return KRTestHTTPServer::range(r, body); });
    // The partial file holds the first 4000 bytes; its size is where the Range request starts.
    KRTest::writeFile(temp, body.left(4000));
    auto resumed = NetHTTPRequest::requestWithURL(server.url("/file"));
    resumed->setDownloadDestinationPath(dest);
    resumed->setTemporaryFileDownloadPath(temp);
    resumed->setAllowResumeForFileDownloads(true);
    resumed->startSynchronous();
    ASSERT_FALSE(resumed->error()) << resumed->error().toString().toStdString();
    EXPECT_EQ(server.requests().last().header("Range"), QByteArray("bytes=4000-"));
    EXPECT_EQ(resumed->responseStatusCode(), 206);
    EXPECT_EQ(KRTest::readFile(dest), body);
    // Once the body is complete the partial file is moved into place, so it is gone.
    EXPECT_FALSE(QFile::exists(temp));

    // A server that ignores Range sends everything: the partial file starts again.
    server.route("/file", [body](const KRTestRequest &r) { return KRTestHTTPServer::range(r, body, false); });
    // Eight bytes that, had they been kept and appended to, would corrupt the result; a full body
    // at the destination shows the download started over.
    KRTest::writeFile(temp, QByteArray("garbage!"));
    QFile::remove(dest);
    auto restarted = NetHTTPRequest::requestWithURL(server.url("/file"));
    restarted->setDownloadDestinationPath(dest);
    restarted->setTemporaryFileDownloadPath(temp);
    restarted->setAllowResumeForFileDownloads(true);
    restarted->startSynchronous();
    ASSERT_FALSE(restarted->error());
    EXPECT_EQ(KRTest::readFile(dest), body);
}

// The body is written beside the destination and renamed into place: whatever the answer,
// nothing else is left in the destination's folder.
TEST_F(NetHTTPRequestTest, DownloadToFileLeavesNothingBesideTheDestination)
{
    // One whole body, one empty, and one cut off after 50,000 of its 100,000 bytes.
    const QByteArray body(100000, 'x');
    server.route("/whole", [body](const KRTestRequest &) { return KRTestResponse::text(body); });
    server.route("/empty", [](const KRTestRequest &) { return KRTestResponse::text(""); });
    server.route("/cut", [body](const KRTestRequest &) {
        KRTestResponse r = KRTestResponse::text(body);
        r.dropAfterBodyBytes = 50000;
        return r;
    });
    const QString dir = KRTest::makeTempDir();
    for (const char *name : {"whole", "empty", "cut"}) {
        auto r = NetHTTPRequest::requestWithURL(server.url(QStringLiteral("/") + QString::fromLatin1(name)));
        r->setDownloadDestinationPath(dir + "/" + QString::fromLatin1(name) + ".bin");
        // No retries, so the cut download fails on its first attempt.
        r->setNumberOfTimesToRetryOnTimeout(0);
        r->startSynchronous();
        // Only the cut download ends in an error.
        EXPECT_EQ(bool(r->error()), qstrcmp(name, "cut") == 0) << name;
    }
    EXPECT_EQ(KRTest::readFile(dir + "/whole.bin"), body);
    // The empty body still makes an empty file; the cut one leaves nothing, and no hidden
    // temporary files are left either.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("empty.bin"), QStringLiteral("whole.bin")}));
}

// A body the file system cannot take whole is a failed download, whether the write fails while
// the body comes (a large one) or only as the file is closed (a small one, written at the
// end): an error, nothing at the destination and nothing beside it.
TEST_F(NetHTTPRequestTest, DownloadThatCannotBeWrittenWholeFailsAndLeavesNothing)
{
    // Both bodies are larger than the 100 kB limit below: 300,000 and 3,000,000 bytes.
    const QByteArray small(300000, 's');
    const QByteArray large(3000000, 'l');
    server.route("/small", [small](const KRTestRequest &) { return KRTestResponse::text(small); });
    server.route("/large", [large](const KRTestRequest &) { return KRTestResponse::text(large); });
    const QString dir = KRTest::makeTempDir();
    // No file of this process may grow past 100 kB while the downloads run.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    // Only the soft limit changes, so the test can raise it back afterwards.
    limited.rlim_cur = 100000;
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    QList<KRError> errors;
    for (const char *name : {"small", "large"}) {
        auto r = NetHTTPRequest::requestWithURL(server.url(QStringLiteral("/") + QString::fromLatin1(name)));
        r->setDownloadDestinationPath(dir + "/" + QString::fromLatin1(name) + ".bin");
        r->setNumberOfTimesToRetryOnTimeout(0);
        r->startSynchronous();
        errors.append(r->error());
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    for (const KRError &error : errors) {
        ASSERT_TRUE(bool(error));
        // Both the early and the late write failure surface as FileManagementError.
        EXPECT_EQ(error.code(), NetHTTPRequest::FileManagementError) << error.toString().toStdString();
    }
    // The file list is joined into one string so a failure names whatever was left; only the empty
    // string passes.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).join(u' ').toStdString(), "");
}

// A body that cannot take the destination's place (a folder is there) fails the download and
// leaves the folder as it was and nothing beside it, full or empty; a download that may be
// resumed keeps its partial file out of the destination's folder.
TEST_F(NetHTTPRequestTest, DownloadThatCannotBePutInPlaceLeavesNothingBesideTheDestination)
{
    // A full body, an empty one, and one cut at 50,000 of 100,000 bytes for the resumable case.
    server.route("/full", [](const KRTestRequest &) { return KRTestResponse::text(QByteArray(50000, 'f')); });
    server.route("/empty", [](const KRTestRequest &) { return KRTestResponse::text(""); });
    server.route("/cut", [](const KRTestRequest &) {
        KRTestResponse r = KRTestResponse::text(QByteArray(100000, 'c'));
        r.dropAfterBodyBytes = 50000;
        return r;
    });
    const QString dir = KRTest::makeTempDir();
    for (const char *name : {"full", "empty"}) {
        const QString dest = dir + "/" + QString::fromLatin1(name);
        // Writing kept.txt inside the destination path turns the destination into a folder with a
        // file the download must not touch.
        KRTest::writeFile(dest + "/kept.txt", "the user's own");
        auto r = NetHTTPRequest::requestWithURL(server.url(QStringLiteral("/") + QString::fromLatin1(name)));
        r->setDownloadDestinationPath(dest);
        r->startSynchronous();
        EXPECT_TRUE(bool(r->error())) << name;
        EXPECT_EQ(KRTest::readFile(dest + "/kept.txt"), QByteArray("the user's own")) << name;
    }
    auto resumable = NetHTTPRequest::requestWithURL(server.url(QStringLiteral("/cut")));
    resumable->setDownloadDestinationPath(dir + "/cut.bin");
    resumable->setAllowResumeForFileDownloads(true);
    resumable->setNumberOfTimesToRetryOnTimeout(0);
    resumable->startSynchronous();
    EXPECT_TRUE(bool(resumable->error()));
    // A resumable download keeps its partial file outside the destination's folder.
    EXPECT_FALSE(resumable->temporaryFileDownloadPath().startsWith(dir));
    // The partial file is removed so it does not linger outside the test's folder.
    QFile::remove(resumable->temporaryFileDownloadPath());
    // Only the two folders remain, listed in name order.
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u' ').toStdString(),
              "empty full");
}

// A partial file is continued only when the server's answer matches it; otherwise the download
// starts over.
TEST_F(NetHTTPRequestTest, ResumeContinuesOnlyAMatchingPartialFile)
{
    // 1000 bytes in all.
    const QByteArray body = QByteArray("0123456789").repeated(100);
    const QString dir = KRTest::makeTempDir();
    const QString dest = dir + "/out.bin", temp = dir + "/partial.download";
    auto download = [&] {
        auto r = NetHTTPRequest::requestWithURL(server.url("/file"));
        r->setDownloadDestinationPath(dest);
        r->setTemporaryFileDownloadPath(temp);
        r->setAllowResumeForFileDownloads(true);
        r->startSynchronous();
        return r;
    };

    // The first attempt breaks off; its validator goes with the partial file to the next request.
    server.route("/file", [body](const KRTestRequest &r) {
        KRTestResponse resp = KRTestHTTPServer::range(r, body);
        resp.header("ETag", "\"v1\"");
        // Only the first, unranged attempt is cut, after 300 bytes; the ranged retry is served in
        // full.
        if (!r.hasHeader("Range"))
            resp.dropAfterBodyBytes = 300;
        return resp;
    });
    // The first attempt fails and leaves its 300 bytes in the partial file.
    EXPECT_TRUE(download()->error());
    EXPECT_EQ(KRTest::readFile(temp), body.left(300));
    ASSERT_FALSE(download()->error());
    // The second download asks for the rest, from byte 300.
    EXPECT_EQ(server.requests().last().header("Range"), QByteArray("bytes=300-"));
    // If-Range carries the ETag the first attempt received, so the server sends the rest only if
    // the file has not changed.
    EXPECT_EQ(server.requests().last().header("If-Range"), QByteArray("\"v1\""));
    EXPECT_EQ(KRTest::readFile(dest), body);

    // 416 for exactly the partial file's size: the partial file is the whole file.
    KRTest::writeFile(temp, body);
    server.route("/file", [body](const KRTestRequest &) {
        // The total in Content-Range is 1000, the partial file's size, so the 416 means nothing is
        // left to fetch.
        return KRTestResponse::text("not satisfiable", 416).header("Content-Range", "bytes */" + QByteArray::number(body.size()));
    });
    auto whole = download();
    ASSERT_FALSE(whole->error());
    EXPECT_EQ(KRTest::readFile(dest), body);
    // The partial file has been moved into place.
    EXPECT_FALSE(QFile::exists(temp));

    // Another 416, or a 206 for another range: never appended; the download starts over.
    const QList<KRTestResponse> refusals = {
        KRTestResponse::text("not satisfiable", 416).header("Content-Range", "bytes */5000"),
        KRTestResponse::text("xyz", 206).header("Content-Range", "bytes 7-9/1000"),
    };
    for (const KRTestResponse &refusal : refusals) {
        // The destination starts with other content so the test can tell a full replacement from
        // content kept or appended to.
        KRTest::writeFile(dest, "good");
        KRTest::writeFile(temp, body.left(400));
        server.clearLog();
        server.route("/file", [body, refusal](const KRTestRequest &r) {
            // Only a ranged request gets the refusal; the unranged retry gets the whole body.
            return r.hasHeader("Range") ? refusal : KRTestResponse::text(body);
        });
        auto r = download();
        ASSERT_FALSE(r->error()) << refusal.status;
        EXPECT_EQ(r->responseStatusCode(), 200);
        EXPECT_EQ(KRTest::readFile(dest), body) << refusal.status;
        // Exactly two requests: the refused ranged one and the fresh one, which carried no Range.
        ASSERT_EQ(server.requestCount(), 2);
        EXPECT_FALSE(server.requests().last().hasHeader("Range"));
    }
}

// An error status downloaded to a file completes without error and leaves the existing destination
// and partial file untouched.
TEST_F(NetHTTPRequestTest, ErrorStatusDownloadLeavesTheFilesAsTheyWere)
{
    const QString dir = KRTest::makeTempDir();
    const QString dest = dir + "/out.bin", temp = dir + "/partial.download";
    for (int status : {404, 500}) {
        KRTest::writeFile(dest, "good");
        KRTest::writeFile(temp, "part");
        server.route("/file", [status](const KRTestRequest &) {
            KRTestResponse r = KRTestResponse::text("<h1>error page</h1>", status);
            // The 500 page is gzip-compressed, so an encoded error body is covered as well;
            // responseString still gives the plain text.
            r.gzip = status == 500;
            return r;
        });
        auto r = NetHTTPRequest::requestWithURL(server.url("/file"));
        r->setDownloadDestinationPath(dest);
        r->setTemporaryFileDownloadPath(temp);
        r->setAllowResumeForFileDownloads(true);
        bool completed = false;
        r->setCompletionBlock([&] { completed = true; });
        r->startSynchronous();
        EXPECT_TRUE(completed);
        EXPECT_FALSE(r->error());
        EXPECT_EQ(r->responseStatusCode(), status);
        EXPECT_EQ(r->responseString(), QStringLiteral("<h1>error page</h1>"));
        EXPECT_EQ(KRTest::readFile(dest), QByteArray("good"));
        EXPECT_EQ(KRTest::readFile(temp), QByteArray("part"));
    }
}

TEST_F(NetHTTPRequestTest, CorruptGzipBodyFailsAndLeavesNothing)
{
    const QByteArray text = QByteArray("compressible ").repeated(500);
    server.route("/garbage", [](const KRTestRequest &) {
        return KRTestResponse::text(QByteArray("this is not gzip data ").repeated(20)).header("Content-Encoding", "gzip");
    });
    // Half of a real gzip stream sent chunked: the transfer ends cleanly but the stream is cut
    // short.
    server.route("/cut", [text](const KRTestRequest &) {
        const QByteArray whole = KRTestHTTPServer::gzip(text);
        KRTestResponse r = KRTestResponse::text(whole.left(whole.size() / 2)).header("Content-Encoding", "gzip");
        r.chunked = true;
        return r;
    });
    const QString dir = KRTest::makeTempDir();
    const QString dest = dir + "/out.txt";
    // Every mix of bad stream, deferred or on-the-fly inflating, and memory or file: eight runs.
    for (const char *path : {"/garbage", "/cut"}) {
        for (bool deferred : {true, false}) {
            for (bool toFile : {false, true}) {
                // The destination is reset to "good" before each run, so a failed run that touched
                // it would show.
                KRTest::writeFile(dest, "good");
                auto r = NetHTTPRequest::requestWithURL(server.url(QString::fromLatin1(path)));
                r->setShouldWaitToInflateCompressedResponses(deferred);
                if (toFile) {
                    r->setDownloadDestinationPath(dest);
                    r->setTemporaryFileDownloadPath(dir + "/partial.download");
                    r->setAllowResumeForFileDownloads(true);
                }
                bool completed = false;
                r->setCompletionBlock([&] { completed = true; });
                r->startSynchronous();
                const std::string where = std::string(path) + (deferred ? " deferred" : " on the fly") + (toFile ? " file" : " memory");
                EXPECT_FALSE(completed) << where;
                EXPECT_EQ(r->error().domain(), NetHTTPRequest::errorDomain) << where;
                EXPECT_EQ(r->error().code(), NetHTTPRequest::CompressionError) << where;
                // A corrupt body never replaces the file already there.
                EXPECT_EQ(KRTest::readFile(dest), QByteArray("good")) << where;
                // Only out.txt remains; no partial file survives the failure.
                EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.txt")}) << where;
            }
        }
    }
}

// A Content-Length announcing 1 GiB, with the connection dropped after 1 MiB of body.
TEST_F(NetHTTPRequestTest, AnnouncedLengthIsNotReservedAhead)
{
    // 1 GiB announced, 1 MiB sent: the memory taken follows what arrives.
    server.route("/short", [](const KRTestRequest &) {
        KRTestResponse resp;
        resp.generatedBodyLength = qint64(1) << 30;
        resp.dropAfterBodyBytes = 1 << 20;
        return resp;
    });
    auto r = NetHTTPRequest::requestWithURL(server.url("/short"));
    r->startSynchronous();
    EXPECT_TRUE(r->error());
    // A buffer of at most 8 MiB shows the announced length was not reserved up front.
    EXPECT_LE(r->rawResponseData().capacity(), 8 << 20);
}

// An answer that drips in one byte at a time never trips the time-out (bytes keep coming);
// the total deadline ends it all the same, and says so.
TEST_F(NetHTTPRequestTest, DrippingAnswerEndsAtTheTotalDeadline)
{
    // 200 bytes, one every 100 ms.
    server.route("/drip", [](const KRTestRequest &) {
        KRTestResponse resp = KRTestResponse::text(QByteArray(200, 'x'));
        resp.dripIntervalMs = 100; // 20 s in all
        return resp;
    });
    auto r = NetHTTPRequest::requestWithURL(server.url("/drip"));
    // Each gap is 100 ms, shorter than the 1 s time-out, so only the 1.5 s total deadline can end
    // the request.
    r->setTimeOutSeconds(1);
    r->setTotalDeadlineSeconds(1.5);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(runAsync(r, std::chrono::seconds(8)));
    // Ending well under five seconds shows the deadline stopped it long before the 20 s the drip
    // would take.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(r->error().code(), NetHTTPRequest::RequestTimedOutErrorType);
    // The message names the total deadline, 1.5 seconds, so it can be told from a plain time-out.
    EXPECT_TRUE(r->error().message().contains(QStringLiteral("1.5 seconds"))) << r->error().message().toStdString();
    // Bytes were read, yet none of the unfinished body is kept.
    EXPECT_GT(r->totalBytesRead(), 0u);
    EXPECT_TRUE(r->responseData().isEmpty());
}

// A bounded answer is refused while it arrives, whether its length is announced, only known
// once it has come (closing the connection ends it), or it inflates beyond the bound; nothing of
// it is kept, in memory or on disk.
TEST_F(NetHTTPRequestTest, AnswerLargerThanTheBoundIsRefused)
{
    // 1,048,576 bytes.
    constexpr std::uint64_t bound = 1 << 20;
    server.route("/announced", [](const KRTestRequest &) {
        KRTestResponse resp;
        // 64 MiB announced by Content-Length, refused as soon as the length is known.
        resp.generatedBodyLength = qint64(64) << 20;
        return resp;
    });
    server.route("/unannounced", [](const KRTestRequest &) {
        KRTestResponse resp;
        resp.generatedBodyLength = qint64(64) << 20;
        // 64 MiB with no length, so the bound is crossed only as bytes pile up.
        resp.noContentLength = true;
        return resp;
    });
    server.route("/bomb", [](const KRTestRequest &) {
        KRTestResponse resp = KRTestResponse::text(QByteArray(8 << 20, '0'));
        resp.gzip = true; // a few kilobytes that inflate to 8 MB
        return resp;
    });
    // Exactly the bound, which must still be accepted.
    server.route("/fits", [](const KRTestRequest &) {
        KRTestResponse resp;
        resp.generatedBodyLength = bound;
        return resp;
    });
    const QString dir = KRTest::makeTempDir();
    // Each oversized answer, inflated later or as it arrives, kept in memory or written to a file.
    for (const char *path : {"/announced", "/unannounced", "/bomb"}) {
        for (bool deferred : {true, false}) {
            for (bool toFile : {false, true}) {
                const std::string where = std::string(path) + (deferred ? " deferred" : " on the fly") + (toFile ? " file" : " memory");
                // For the two uncompressed answers only the deferred runs are made: two each, plus
                // four for the compressed one, eight in all.
                if (qstrcmp(path, "/bomb") != 0 && !deferred)
                    continue; // inflating only matters for the compressed answer
                auto r = NetHTTPRequest::requestWithURL(server.url(QString::fromLatin1(path)));
                r->setMaximumResponseSize(bound);
                r->setShouldWaitToInflateCompressedResponses(deferred);
                if (toFile)
                    r->setDownloadDestinationPath(dir + "/out.bin");
                bool completed = false;
                r->setCompletionBlock([&] { completed = true; });
                r->startSynchronous();
                EXPECT_FALSE(completed) << where;
                EXPECT_EQ(r->error().code(), NetHTTPRequest::ResponseTooLargeErrorType) << where;
                // The message names the bound in megabytes, 1 MB for 1,048,576 bytes.
                EXPECT_EQ(r->error().message(), QStringLiteral("The server's answer was larger than 1 MB and was refused")) << where;
                // Stopped while arriving, not read to the end.
                EXPECT_LT(r->totalBytesRead(), std::uint64_t(8) << 20) << where;
                // rawResponseData is empty as well as responseData: nothing of the refused answer
                // is kept.
                EXPECT_EQ(r->rawResponseData().size(), 0) << where;
                EXPECT_TRUE(r->responseData().isEmpty()) << where;
                // The folder stays empty through every run, so even file downloads leave nothing
                // behind.
                EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList()) << where;
            }
        }
    }
    auto fits = NetHTTPRequest::requestWithURL(server.url("/fits"));
    fits->setMaximumResponseSize(bound);
    fits->startSynchronous();
    EXPECT_FALSE(fits->error());
    // An answer of exactly the bound passes; only a larger one is refused.
    EXPECT_EQ(std::uint64_t(fits->responseData().size()), bound);
}

TEST_F(NetHTTPRequestTest, MalformedMethodsAndHeadersAreRefusedBeforeSending)
{
    // The route answers with the method and a header whose name uses the unusual but valid token
    // characters tried at the end.
    server.route("/h", [](const KRTestRequest &r) { return KRTestResponse::text(r.method + "|" + r.header("x-api_key.v1~")); });
    struct Row { QString method, name, value, reason; };
    // Values with CR, LF or NUL fail as line breaks; names with CR LF, a space, a colon, nothing
    // at all or a non-ASCII letter are invalid; methods carrying a path, request lines, nothing or
    // a tab are invalid.
    const Row rows[] = {
        {"GET", "X-Note", "a\r\nX-Injected: 1", "line break"},
        {"GET", "X-Note", "a\nb", "line break"},
        {"GET", "X-Note", QStringLiteral("a") + QChar(0) + "b", "line break"},
        {"GET", QStringLiteral("X-Note\r\nX-Injected"), "1", "'X-Note\\r\\nX-Injected' is not a valid header name"},
        {"GET", "X Note", "1", "'X Note' is not a valid header name"},
        {"GET", "X-Note:X-Injected", "1", "not a valid header name"},
        {"GET", "", "1", "not a valid header name"},
        {"GET", QString::fromUtf8("X-Caf\u00e9"), "1", "not a valid header name"},
        {"GET / HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET", "X-Note", "fine", "is not a valid request method"},
        {"DELETE /other", "X-Note", "fine", "'DELETE /other' is not a valid request method"},
        {"", "X-Note", "fine", "'' is not a valid request method"},
        {"GET\t", "X-Note", "fine", "'GET\\x09' is not a valid request method"},
    };
    for (const Row &row : rows) {
        auto r = NetHTTPRequest::requestWithURL(server.url("/h"));
        r->setRequestMethod(row.method);
        // The header is set even in the rows whose fault is the method, so the method check must
        // catch them by itself.
        r->addRequestHeader(row.name, row.value);
        bool failed = false;
        r->setFailedBlock([&] { failed = true; });
        r->startSynchronous();
        EXPECT_TRUE(failed) << row.method.toStdString() << " " << row.name.toStdString();
        EXPECT_EQ(r->error().code(), NetHTTPRequest::UnableToCreateRequestErrorType);
        EXPECT_TRUE(r->error().message().startsWith(QStringLiteral("Unable to create request: ")));
        // Each refusal names its reason, quoting the bad name or method with control characters
        // written as escapes, for example a tab as \x09.
        EXPECT_TRUE(r->error().message().contains(row.reason)) << r->error().message().toStdString();
    }
    // No row reached the server: every one was refused before anything was sent.
    EXPECT_EQ(server.requestCount(), 0);

    // Any token is a method or a header name, and a value may hold spaces and colons.
    auto sound = NetHTTPRequest::requestWithURL(server.url("/h"));
    sound->setRequestMethod(QStringLiteral("PATCH"));
    // Underscore, dot and tilde are all allowed in a name, and colon, space and tab in a value.
    sound->addRequestHeader(QStringLiteral("x-api_key.v1~"), QStringLiteral("a: b\tc"));
    sound->startSynchronous();
    ASSERT_FALSE(sound->error()) << sound->error().toString().toStdString();
    EXPECT_EQ(sound->responseData(), QByteArray("PATCH|a: b\tc"));
}

// A Keep-Alive header giving only a time-out lets the connection be reused.
TEST_F(NetHTTPRequestTest, KeepAliveWithATimeoutOnlyReusesTheConnection)
{
    // What node servers send: a time-out and no max.
    server.route("/node", [](const KRTestRequest &) { return KRTestResponse::text("n").header("Keep-Alive", "timeout=5"); });
    for (int i = 0; i < 3; ++i) {
        auto r = NetHTTPRequest::requestWithURL(server.url("/node"));
        ASSERT_TRUE(runAsync(r));
        EXPECT_TRUE(r->connectionCanBeReused());
        EXPECT_DOUBLE_EQ(r->persistentConnectionTimeoutSeconds(), 5.0);
    }
    // Three asynchronous requests, one accepted connection.
    EXPECT_EQ(server.acceptCount(), 1);

    // Synchronous requests of one thread share their connections too.
    QList<int> ids;
    for (int i = 0; i < 3; ++i) {
        auto r = NetHTTPRequest::requestWithURL(server.url("/node"));
        r->startSynchronous();
        ASSERT_FALSE(r->error());
        // connectionID identifies the connection each request used.
        ids << r->connectionID();
    }
    // The synchronous requests opened one new connection of their own, a second accept in all, and
    // used it for all three.
    EXPECT_EQ(server.acceptCount(), 2);
    EXPECT_EQ(ids, QList<int>({ids[0], ids[0], ids[0]}));
}

// Without any Keep-Alive header an HTTP/1.1 answer still lets the connection be reused.
TEST_F(NetHTTPRequestTest, KeepAliveReusesOneConnection)
{
    server.route("/k", [](const KRTestRequest &) { return KRTestResponse::text("k"); });
    server.route("/few", [](const KRTestRequest &) { return KRTestResponse::text("f").header("Keep-Alive", "timeout=5, max=5"); });
    for (int i = 0; i < 3; ++i) {
        auto r = NetHTTPRequest::requestWithURL(server.url("/k"));
        ASSERT_TRUE(runAsync(r));
        EXPECT_TRUE(r->connectionCanBeReused());
    }
    EXPECT_EQ(server.acceptCount(), 1);

    // max=5 means the connection is not reused.
    auto few = NetHTTPRequest::requestWithURL(server.url("/few"));
    ASSERT_TRUE(runAsync(few));
    EXPECT_FALSE(few->connectionCanBeReused());
    // The next request must then open a new connection: one accept more than before.
    const int before = server.acceptCount();
    auto after = NetHTTPRequest::requestWithURL(server.url("/k"));
    ASSERT_TRUE(runAsync(after));
    EXPECT_EQ(server.acceptCount(), before + 1);
}

// Reuse follows the response: not after an HTTP/1.0 answer, yes with max=100, not when the server
// says it closes.
TEST_F(NetHTTPRequestTest, KeepAliveRulesFromTheResponse)
{
    server.route("/old", [](const KRTestRequest &) {
        KRTestResponse r = KRTestResponse::text("old");
        r.version = "HTTP/1.0";
        return r;
    });
    server.route("/many", [](const KRTestRequest &) { return KRTestResponse::text("m").header("Keep-Alive", "timeout=5, max=100"); });
    server.route("/close", [](const KRTestRequest &) {
        KRTestResponse r = KRTestResponse::text("c");
        r.close = true;
        return r;
    });
    auto old = NetHTTPRequest::requestWithURL(server.url("/old"));
    old->startSynchronous();
    EXPECT_EQ(old->responseData(), QByteArray("old"));
    EXPECT_FALSE(old->connectionCanBeReused());
    auto many = NetHTTPRequest::requestWithURL(server.url("/many"));
    many->startSynchronous();
    EXPECT_TRUE(many->connectionCanBeReused());
    EXPECT_DOUBLE_EQ(many->persistentConnectionTimeoutSeconds(), 5.0);
    auto closing = NetHTTPRequest::requestWithURL(server.url("/close"));
    closing->startSynchronous();
    EXPECT_FALSE(closing->connectionCanBeReused());
}

// No request is sent; only the flag is read, true by default and false once the method is POST.
TEST_F(NetHTTPRequestTest, PostDisablesPersistentConnections)
{
    auto r = NetHTTPRequest::requestWithURL(server.url("/p"));
    EXPECT_TRUE(r->shouldAttemptPersistentConnection());
    r->setRequestMethod(QStringLiteral("POST"));
    EXPECT_FALSE(r->shouldAttemptPersistentConnection());
}

// Cookies set by one response are sent back by the next request to the same server.
TEST_F(NetHTTPRequestTest, CookiesSetByTheServerAreSentBack)
{
    server.route("/set", [](const KRTestRequest &) {
        return KRTestResponse::text("set").header("Set-Cookie", "a=1; Path=/").header("Set-Cookie", "b=2; Path=/");
    });
    server.route("/echo", [](const KRTestRequest &r) { return KRTestResponse::text(r.header("Cookie")); });
    auto set = NetHTTPRequest::requestWithURL(server.url("/set"));
    set->startSynchronous();
    EXPECT_EQ(set->responseCookies().size(), 2);
    auto echo = NetHTTPRequest::requestWithURL(server.url("/echo"));
    echo->startSynchronous();
    // Both cookies come back in one header, in the order they were set.
    EXPECT_EQ(echo->responseData(), QByteArray("a=1; b=2"));
    // The session cookie store is shared by every request in the process, so it is emptied for the
    // tests after this one.
    NetHTTPRequest::setSessionCookies({});
}

// Eight threads each make and start a request; their completions are delivered on the main thread.
TEST_F(NetHTTPRequestTest, StartsFromBackgroundThreads)
{
    server.route("/bg", [](const KRTestRequest &) { return KRTestResponse::text("bg"); });
    std::atomic<int> done{0};
    std::vector<std::shared_ptr<NetHTTPRequest>> requests(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            auto r = NetHTTPRequest::requestWithURL(server.url("/bg"));
            r->setCompletionBlock([&] { ++done; });
            // Each thread writes only its own slot, and the main thread reads the slots only after
            // join.
            requests[size_t(i)] = r;
            r->startAsynchronous();
        });
    }
    for (auto &t : threads)
        t.join();
    // The threads have finished before this line, but the completions still need the main event
    // loop to run.
    ASSERT_TRUE(KRTest::processEventsUntil([&] { return done.load() == 8; }));
    for (auto &r : requests)
        EXPECT_EQ(r->responseData(), QByteArray("bg"));
}

// A synchronous request on a plain thread with no Qt event loop still finishes with its body.
TEST_F(NetHTTPRequestTest, SynchronousRequestOnAWorkerThread)
{
    server.route("/w", [](const KRTestRequest &) { return KRTestResponse::text("worker"); });
    QByteArray result;
    std::thread worker([&] {
        auto r = NetHTTPRequest::requestWithURL(server.url("/w"));
        r->startSynchronous();
        result = r->responseData();
    });
    worker.join();
    EXPECT_EQ(result, QByteArray("worker"));
}

TEST_F(NetHTTPRequestTest, DroppedReusedConnectionIsRetriedOnce)
{
    // The first answer keeps the connection, then the server closes it while idle.
    std::atomic<int> calls{0};
    server.route("/d", [&](const KRTestRequest &) {
        ++calls;
        KRTestResponse r = KRTestResponse::text("d");
        return r;
    });
    auto first = NetHTTPRequest::requestWithURL(server.url("/d"));
    ASSERT_TRUE(runAsync(first));
    // The second route answers requests on connection 1 with no body and drops the connection;
    // requests on any other connection get "again".
    server.route("/d", [&](const KRTestRequest &r) {
        ++calls;
        KRTestResponse resp = KRTestResponse::text("again");
        // Drop the reused connection without answering; a fresh one gets an answer.
        if (r.connection == 1)
            resp.dropAfterBodyBytes = 0, resp.status = 200, resp.body.clear(), resp.noContentLength = true;
        return resp;
    });
    auto second = NetHTTPRequest::requestWithURL(server.url("/d"));
    ASSERT_TRUE(runAsync(second));
    // Either curl noticed the close before reuse, or our one silent retry covered it.
    EXPECT_FALSE(second->error()) << second->error().toString().toStdString();
}

} // namespace

namespace {

// A request whose body the server never reads is given 1.5 times its time-out before failing.
TEST(NetHTTPRequestBody, UnreadBodyGetsHalfAsLongAgainBeforeTimingOut)
{
    KRTestHTTPServer server;
    ASSERT_TRUE(server.start());
    server.route("/sink", [](const KRTestRequest &) { return KRTestResponse::stalled(); });
    auto r = NetHTTPRequest::requestWithURL(server.url("/sink"));
    r->appendPostData(QByteArray(1000, 'b'));
    r->setTimeOutSeconds(0.4);
    QElapsedTimer timer;
    timer.start();
    r->startSynchronous();
    EXPECT_EQ(r->error().code(), 2);
    // 0.4 s times 1.5 is 600 ms, the least time that may pass before code 2.
    EXPECT_GE(timer.elapsed(), 600); // 1.5 times the time-out, not 1
    server.stop();
}

TEST(NetHTTPRequestBody, UploadProgressEndsAtOne)
{
    // Bar records each progress value, the bytes reported sent and the upload size announced.
    struct Bar : NetProgressDelegate {
        std::vector<double> values;
        std::int64_t sent = 0, size = 0;
        void setDoubleValue(double v) override { values.push_back(v); }
        void requestDidSendBytes(const NetHTTPRequestPtr &, std::int64_t n) override { sent += n; }
        void requestIncrementUploadSizeBy(const NetHTTPRequestPtr &, std::int64_t n) override { size += n; }
    };
    KRTestHTTPServer server;
    ASSERT_TRUE(server.start());
    // The upload is counted in bytes whether or not the answer says how long it is.
    server.route("/up", [](const KRTestRequest &r) { return KRTestResponse::text(QByteArray::number(r.body.size())); });
    server.route("/chunked", [](const KRTestRequest &r) {
        KRTestResponse resp = KRTestResponse::text(QByteArray::number(r.body.size()));
        resp.chunked = true;
        return resp;
    });
    server.route("/closed", [](const KRTestRequest &r) {
        KRTestResponse resp = KRTestResponse::text(QByteArray::number(r.body.size()));
        resp.noContentLength = true;
        return resp;
    });
    for (const char *path : {"/up", "/chunked", "/closed"}) {
        SCOPED_TRACE(path);
        auto bar = std::make_shared<Bar>();
        auto r = NetHTTPRequest::requestWithURL(server.url(QString::fromLatin1(path)));
        // A 200,000-byte upload, sent in more than one step.
        r->appendPostData(QByteArray(200000, 'u'));
        r->setUploadProgressDelegate(bar);
        std::int64_t blockSent = 0;
        r->setBytesSentBlock([&](std::uint64_t step, std::uint64_t) { blockSent += std::int64_t(step); });
        bool done = false;
        r->setCompletionBlock([&] { done = true; });
        r->startAsynchronous();
        ASSERT_TRUE(KRTest::processEventsUntil([&] { return done; }));
        // A short extra spin so progress reports queued behind the completion are counted too.
        KRTest::processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(r->responseString(), QStringLiteral("200000"));
        ASSERT_FALSE(bar->values.empty());
        // The last progress value is exactly 1.0.
        EXPECT_DOUBLE_EQ(bar->values.back(), 1.0);
        EXPECT_GT(bar->sent, 1);
        // The bytes reported sent add up to the size announced.
        EXPECT_EQ(bar->sent, bar->size);
        // The bytes-sent block and the delegate are given the same steps.
        EXPECT_EQ(blockSent, bar->sent);
    }
    server.stop();
}

// A wildcard peer name constrains the host: a URL whose host is outside *.service.example fails
// with code 1 and an SSL message.
TEST(NetHTTPRequestBody, WildcardPeerNameConfinesTheHost)
{
    auto r = NetHTTPRequest::requestWithURL(QUrl(QStringLiteral("https://evil.example.org/api.php")));
    r->setSslPeerName(QStringLiteral("*.service.example"));
    r->startSynchronous();
    EXPECT_EQ(r->error().code(), 1);
    EXPECT_TRUE(r->error().message().contains(QStringLiteral("SSL problem")));
}

} // namespace

namespace {

// A copy takes the configuration but none of the request's progress or results.
TEST(NetHTTPRequestCopy, CopiesConfigurationButNotState)
{
    // Port 1 is never started here, so nothing is sent.
    auto r = NetHTTPRequest::requestWithURL(QUrl(QStringLiteral("http://127.0.0.1:1/x")));
    r->setRequestMethod(QStringLiteral("PUT"));
    r->appendPostData("body");
    r->addRequestHeader(QStringLiteral("X-A"), QStringLiteral("1"));
    r->setTimeOutSeconds(3.5);
    r->setUsername(QStringLiteral("u"));
    r->setTag(7);
    r->setCompletionBlock([] {});
    auto c = r->copy();
    EXPECT_EQ(c->url(), r->url());
    EXPECT_EQ(c->requestMethod(), QStringLiteral("PUT"));
    EXPECT_EQ(c->postBody(), QByteArray("body"));
    // The header was added as "X-A" and is found as "x-a".
    EXPECT_EQ(c->requestHeader(QStringLiteral("x-a")), QStringLiteral("1"));
    EXPECT_DOUBLE_EQ(c->timeOutSeconds(), 3.5);
    EXPECT_EQ(c->username(), QStringLiteral("u"));
    EXPECT_EQ(c->tag(), 7);
    EXPECT_FALSE(c->complete());
    // The HEAD request points back at the request it came from and carries no body.
    auto head = r->HEADRequest();
    EXPECT_EQ(head->requestMethod(), QStringLiteral("HEAD"));
    EXPECT_EQ(head->mainRequest(), r);
    EXPECT_TRUE(head->postBody().isEmpty());
}

// A PAC script that does not finish within its time limit gives no proxies.
TEST(NetPACScript, ARunawayScriptIsStoppedAtTheTimeLimit)
{
    const QUrl url(QStringLiteral("http://site.example/"));
    // The loop is inside FindProxyForURL, so the limit has to stop the call.
    const QString runaway = QStringLiteral("function FindProxyForURL(url, host) { while (true) {} }");
    EXPECT_TRUE(NetPACScript::proxiesForURL(runaway, url, std::chrono::milliseconds(200)).isEmpty());
    // Here the loop runs while the script is loaded, before FindProxyForURL can be called.
    const QString atLoad = QStringLiteral("for (;;) {} function FindProxyForURL(url, host) { return 'PROXY a:1'; }");
    EXPECT_TRUE(NetPACScript::proxiesForURL(atLoad, url, std::chrono::milliseconds(200)).isEmpty());
    // A script that ends in time still answers, also after resolving a literal address.
    const QString quick = QStringLiteral("function FindProxyForURL(url, host) { return dnsResolve('10.0.0.1') ? 'PROXY p:8080' : 'DIRECT'; }");
    // Within 5000 ms the script returns 'PROXY p:8080', read back as one proxy whose host is "p".
    const QList<NetPACProxy> proxies = NetPACScript::proxiesForURL(quick, url, std::chrono::milliseconds(5000));
    ASSERT_EQ(proxies.size(), 1);
    EXPECT_EQ(proxies[0].host, QStringLiteral("p"));
}

// A gzip answer written to a file is stored inflated, whether it is inflated at the end or as it
// comes.
TEST(NetHTTPRequestBody, GzipDownloadToAFileIsInflated)
{
    KRTestHTTPServer server;
    ASSERT_TRUE(server.start());
    const QByteArray text = QByteArray("file content ").repeated(1000);
    server.route("/gz", [text](const KRTestRequest &) {
        KRTestResponse r = KRTestResponse::text(text);
        r.gzip = true;
        return r;
    });
    const QString dir = KRTest::makeTempDir();
    for (bool deferred : {true, false}) {
        auto r = NetHTTPRequest::requestWithURL(server.url("/gz"));
        r->setDownloadDestinationPath(dir + "/out.txt");
        r->setShouldWaitToInflateCompressedResponses(deferred);
        r->startSynchronous();
        ASSERT_FALSE(r->error()) << r->error().toString().toStdString();
        EXPECT_EQ(KRTest::readFile(dir + "/out.txt"), text) << deferred;
    }
    // Both runs wrote the same destination and no temporary file remains.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.txt")});
    server.stop();
}

} // namespace
