// The server API against a loopback HTTP fixture, the session channel against a loopback
// WebSocket server on a manual clock, and the development server end to end.

#include "DevServer.h"
#include "LocalServices.h"
#include "NetworkAccess.h"
#include "ScreenSocket.h"
#include "ServerApi.h"
#include "SettingsStore.h"
#include "TestTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkProxyFactory>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QRandomGenerator>
#include <QtTest>

using namespace panoply;

namespace {

// Answers every request with canned bytes: all at once, headers first and the body later, or
// nothing at all.
class HttpFixture : public QObject {
public:
    // The whole response, head and body in one piece. A held or delayed body is cut off at the
    // first blank line, so an answer used with either setting must contain one.
    QByteArray answer;
    int bodyDelayMs = -1;  // >= 0: send up to the blank line, then the rest after this delay
    bool holdBody = false; // send up to the blank line, then the rest at releaseBody()
    // The request is still read and recorded, but no byte goes back and the connection stays open,
    // so the client's own limit has to end the wait.
    bool silent = false;
    // Grows across connections and is not emptied here. A test that looks for the head of a later
    // request clears it first, as unchangedTokenWritesNothing does; otherwise the blank line of
    // the earlier request still counts.
    QByteArray lastRequest;

    HttpFixture() {
        // No port is given, so the system picks a free one and address() reports it. Fixtures can
        // therefore run side by side without agreeing on numbers.
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = server.nextPendingConnection();
            // The socket is also the context object, so the handler goes away with the connection
            // it serves.
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                lastRequest += s->readAll();
                // A request head may arrive in several pieces. Nothing is answered until its
                // closing blank line is among the bytes collected so far.
                if (silent || !lastRequest.contains("\r\n\r\n"))
                    return;
                if (bodyDelayMs < 0 && !holdBody) {
                    s->write(answer);
                    // disconnectFromHost() closes after the written bytes have gone out; abort()
                    // here could cut the answer short.
                    s->disconnectFromHost();
                    return;
                }
                // The 4 takes the blank line itself into the first piece. If it begins at index
                // 90, split is 94: left(94) is the complete head and mid(94) starts with the
                // body's first byte.
                const int split = int(answer.indexOf("\r\n\r\n")) + 4;
                s->write(answer.left(split));
                // Tested before the delay, so holdBody wins when both are set. The socket and the
                // cut are kept for releaseBody(), which sends the rest from the same position.
                if (holdBody) {
                    held = s;
                    heldFrom = split;
                    return;
                }
                // The socket is the timer's context: if the client drops the connection and the
                // socket is deleted before the delay is over, the late write does not happen.
                QTimer::singleShot(bodyDelayMs, s, [this, s, split] {
                    s->write(answer.mid(split));
                    s->disconnectFromHost();
                });
            });
        });
    }
    ServerAddress address() const { return {"127.0.0.1", server.serverPort(), false}; }
    bool requestSeen() const { return lastRequest.contains("\r\n\r\n"); }
    void releaseBody() {
        // Reached when the head has not been sent yet or the socket has gone (the QPointer is then
        // null). The run is aborted, since the test's order of steps is broken and waiting would
        // only hide it.
        if (!held)
            qFatal("no body held back");
        held->write(answer.mid(heldFrom));
        held->disconnectFromHost();
    }

private:
    QTcpServer server;
    // A QPointer, because the socket belongs to the server and may be deleted while its body is
    // held back; it then reads as null instead of dangling.
    QPointer<QTcpSocket> held;
    int heldFrom = 0;
};

// Builds a complete response. Content-Length counts bytes, not characters, so the Chinese messages
// in the rows below get their UTF-8 length; the body "42" gives 2. The reason phrase is a plain X,
// whatever the status.
QByteArray http(int status, const QByteArray& body) {
    return "HTTP/1.1 " + QByteArray::number(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// One login; `whileRunning` runs once it has been sent (a manual clock's advance goes there).
ApiOutcome call(ServerApi& api, const ServerAddress& a, std::function<void()> whileRunning = {}) {
    std::optional<ApiOutcome> out;
    // The password holds a quotation mark so that the request shows whether JSON escaping is
    // right: pw"1 must travel as pw\"1. The callback writes to a local variable, so this function
    // must not return before it has run.
    api.screenLogin(a, "ABCD1234", "pw\"1", [&](ApiOutcome o) { out = o; });
    if (whileRunning)
        whileRunning();
    // The wait runs the event loop in real time, up to 10 s. Failure ends in qFatal because
    // QVERIFY contains a plain return, which a function with a result cannot use.
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 10000))
        qFatal("login never completed");
    return *out;
}

// A WebSocket server that records what it receives.
struct WsFixture : QObject {
    QWebSocketServer server{"fixture", QWebSocketServer::NonSecureMode};
    // In order of connection and not shortened when a client leaves, so its size is the number of
    // sessions accepted so far and back() is the newest.
    std::vector<QWebSocket*> clients;
    QStringList received;
    QStringList urls;
    WsFixture() {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QWebSocketServer::newConnection, this, [this] {
            QWebSocket* ws = server.nextPendingConnection();
            ws->setParent(this); // goes with the fixture
            // FullyEncoded keeps the percent escapes as they were sent. A decoded form would hide
            // whether the token was escaped.
            urls << ws->requestUrl().toString(QUrl::FullyEncoded);
            clients.push_back(ws);
            connect(ws, &QWebSocket::textMessageReceived, this, [this](const QString& t) { received << t; });
        });
    }
    QString url(const QString& token = "t") const {
        return sessionUrl({"127.0.0.1", server.serverPort(), false}, token);
    }
    // Goes to the newest client, so at least one must have connected; after a reconnect the
    // earlier sockets are no longer written to.
    void send(const QByteArray& text) { clients.back()->sendTextMessage(QString::fromUtf8(text)); }
};

// A session on the fixture, online, its timers on `clock`; none when it does not get there.
std::unique_ptr<ScreenSocket> onlineSocket(WsFixture& fx, ManualTimers& clock) {
    ScreenSocketOptions o;
    // Called for each attempt and answered at once, within the call. It refers to the fixture, and
    // the options hold the clock's address, so both must outlive the returned socket.
    o.getUrl = [&fx](Callback<QString> done) { done(fx.url()); };
    o.timers = &clock;
    auto socket = std::make_unique<ScreenSocket>(o);
    socket->start();
    // Null tells the caller that the session did not open; the socket made here is destroyed on
    // the way out. Callers check the pointer before using it.
    if (!QTest::qWaitFor([&] { return socket->state() == ConnState::Online; }, 5000))
        return nullptr;
    return socket;
}

// What a reverse proxy or a broken network does to an opening handshake.
class UpgradeFaults : public QTcpServer {
public:
    // "503", "503 kept open", "close", "stall" (never answers), "garbage" (not TLS to a TLS client)
    QString mode;
    // Counts deliveries of data from clients. The stall case waits on it to know that the
    // handshake has reached the server before it moves the clock.
    int requests = 0;
    UpgradeFaults() {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                const QByteArray got = s->readAll();
                ++requests;
                // "stall" matches none of these branches, so the client gets nothing and its
                // connection stays open.
                if (mode == "503") {
                    s->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 5\r\n"
                             "Connection: close\r\n\r\nbusy\n");
                    s->disconnectFromHost();
                } else if (mode == "503 kept open") {
                    // Content-Length 0 makes the answer complete although the connection stays
                    // open. The client has to give up on the status alone, with no disconnect to
                    // help it.
                    s->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
                } else if (mode == "close") {
                    // abort() drops the connection without sending anything, unlike the orderly
                    // close of the 503 above.
                    s->abort();
                } else if (mode == "garbage") {
                    // The client has opened with TLS and gets plain text back, so its TLS
                    // handshake fails before any HTTP is exchanged.
                    s->write("HTTP/1.1 400 Bad Request\r\n\r\n");
                    s->disconnectFromHost();
                }
                // The bytes are read to drain the socket; the mode alone decides the answer.
                Q_UNUSED(got);
            });
        });
    }
};

} // namespace

// Each private slot is a test case, and a slot ending in _data supplies the rows for the one named
// before it. The sockets are real, on the loopback address, while most time limits run on a manual
// clock: a test first waits for an event with qWaitFor, then advances the clock by hand. The
// temporary folder is shared by the tests, which keep the HTTP service's state in it.
class SessionTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private slots:
    // The rows separate two kinds of failure: ApiError when the server answered in JSON but not
    // with the number 0 as code, NetworkError when the answer could not be used as JSON. For
    // successful rows, kind, message and bizCode are not compared.
    void loginOutcomes_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("bizCode");
        QTest::newRow("success") << http(200, R"({"code":0,"data":{"screen_token":"T1"}})") << true << ""
                                 << "" << 0.0;
        // HTTP status 200 does not make a success: the code inside the body decides, and the
        // server's own message is passed on unchanged.
        QTest::newRow("rejected with message")
            << http(200, R"({"code":40101,"message":"屏编号或密码错误"})") << false << "ApiError"
            << "屏编号或密码错误" << 40101.0;
        // An empty message is replaced by a text that carries the code, so the user still sees
        // something to report.
        QTest::newRow("500 without message")
            << http(500, R"({"code":5001,"message":""})") << false << "ApiError"
            << "请求失败(code=5001)" << 5001.0;
        // The body is not JSON, so no code can be quoted; the message names the HTTP status
        // instead.
        QTest::newRow("web page") << http(200, "<html>proxy</html>") << false << "NetworkError"
                                  << "服务器响应异常(HTTP 200)" << 0.0;
        // The opposite of the rejected row: code 0 wins over an HTTP status that says failure.
        QTest::newRow("401 with code 0 succeeds")
            << http(401, R"({"code":0,"data":{"screen_token":"T2"}})") << true << ""
            << "" << 0.0;
        // The text "0" is not the number 0, so the login fails. The message shows the value as
        // JSON, with its quotation marks, and bizCode stays 0 because there is no number to put
        // there.
        QTest::newRow("code as text") << http(200, R"({"code":"0","data":{}})") << false << "ApiError"
                                      << "请求失败(code=\"0\")" << 0.0;
        // JSON, though not an envelope: the server's answer, not a network failure.
        QTest::newRow("a bare number") << http(200, "42") << false << "ApiError"
                                       << "请求失败(code=null)" << 0.0;
        // A JSON string has no code member, which the message shows as null. The 502 changes
        // nothing, since the body could be parsed.
        QTest::newRow("a bare string") << http(502, R"("busy")") << false << "ApiError"
                                       << "请求失败(code=null)" << 0.0;
        // The body is a valid envelope with code 0, so its size alone makes it fail: 1100000 bytes
        // of padding against a limit of 1048576.
        QTest::newRow("an answer beyond 1 MiB")
            << http(200, R"({"code":0,"data":{"pad":")" + QByteArray(1100000, 'x') + R"("}})") << false
            << "NetworkError"
            << "服务器响应异常(HTTP 200)" << 0.0;
    }
    void loginOutcomes() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, ok);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(double, bizCode);
        HttpFixture fx;
        fx.answer = answer;
        host::NetworkHttpService httpService(tmp.filePath("state"));
        RealTimers timers;
        // The API object keeps the addresses of the service and the timers, so they are declared
        // first and destroyed after it.
        ServerApi api(&httpService, &timers);
        const ApiOutcome o = call(api, fx.address());
        QCOMPARE(o.ok, ok);
        if (ok) {
            QVERIFY(!o.data.toObject()["screen_token"].toString().isEmpty());
        } else {
            QCOMPARE(o.error.name(), kind);
            QCOMPARE(o.error.message, message);
            QCOMPARE(o.error.bizCode, bizCode);
        }
        // The request: one POST with the JSON body, members in order, compact.
        QVERIFY(fx.lastRequest.startsWith("POST /api/v1/screen/login HTTP/1.1"));
        QVERIFY(fx.lastRequest.contains("Content-Type: application/json"));
        // The exact end of the request fixes three things at once: code before password, no
        // spaces, and the quotation mark in the password escaped.
        QVERIFY(fx.lastRequest.endsWith("{\"code\":\"ABCD1234\",\"password\":\"pw\\\"1\"}"));
    }

    void unreachableAndSilentServers() {
        host::NetworkHttpService httpService(tmp.filePath("state"));
        ManualTimers clock;
        ServerApi api(&httpService, &clock);
        // Nothing listens on the port.
        const testtools::HeldPort refused;
        // The connection attempt itself fails, so the call ends without the manual clock being
        // moved.
        ApiOutcome o = call(api, {"127.0.0.1", refused.port(), false});
        QCOMPARE(o.error.name(), QString("NetworkError"));
        QCOMPARE(o.error.message, QString("无法连接服务器,请检查地址与网络"));

        // Accepts, never answers: the 10000 ms limit (on the manual clock) gives up.
        HttpFixture silent;
        silent.silent = true;
        // The checks inside this lambda return from the lambda alone when they fail. call() then
        // still waits for the login, and aborts the run if it does not end.
        o = call(api, silent.address(), [&] {
            // Sent and waiting for an answer: only the clock ends it.
            QVERIFY(QTest::qWaitFor([&] { return silent.requestSeen(); }, 10000));
            // Two timers run while nothing has come back: the limit for the headers and the limit
            // for the whole call.
            QCOMPARE(clock.pending(), 2);
            clock.advance(ServerApi::kHeadersTimeoutMs);
        });
        QCOMPARE(o.error.name(), QString("NetworkError"));
        QCOMPARE(o.error.message, QString("无法连接服务器,请检查地址与网络"));
        // Neither limit may stay behind once the call has ended, whichever of them ended it.
        QCOMPARE(clock.pending(), 0);
    }

    void slowBodyWithinTheWholeLimit() {
        HttpFixture fx;
        fx.answer = http(200, R"({"code":0,"data":{"screen_token":"slow"}})");
        fx.holdBody = true;
        host::NetworkHttpService httpService(tmp.filePath("state"));
        ManualTimers clock;
        ServerApi api(&httpService, &clock);
        const ApiOutcome o = call(api, fx.address(), [&] {
            // The headers have come (their limit is off); the body comes well after that limit.
            QVERIFY(QTest::qWaitFor([&] { return clock.pending() == 1; }, 10000));
            // Goes past the headers' limit with one second to spare. Had that timer not been
            // cancelled when the headers came, the call would fail here, before the body is
            // released.
            clock.advance(ServerApi::kHeadersTimeoutMs + 1000);
            fx.releaseBody();
        });
        QVERIFY(o.ok);
        QCOMPARE(o.data.toObject()["screen_token"].toString(), QString("slow"));
    }

    void addresses() {
        // The port is written out even where it is the scheme's default: 443 with https here, 80
        // with http in the next check.
        QCOMPARE(serverBaseUrl({"cms.example", 443, true}), QString("https://cms.example:443"));
        QCOMPARE(serverBaseUrl({"10.0.0.5", 80, false}), QString("http://10.0.0.5:80"));
        // In the token, characters with a meaning in a query are escaped: + becomes %2B, / becomes
        // %2F and = becomes %3D. The é becomes its two UTF-8 bytes, %C3%A9, while ~*'()! stay as
        // they are.
        QCOMPARE(sessionUrl({"h", 8443, true}, "a+b/c=d é~*'()!"),
                 QString("wss://h:8443/ws?token=a%2Bb%2Fc%3Dd%20%C3%A9~*'()!"));
    }

    // Every way an attempt can fail leads to the next one on the back-off schedule, and the
    // session comes online once the server is back.
    void everyFailedAttemptLeadsToTheNext_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("tls");
        QTest::newRow("HTTP 503 on the upgrade") << "503" << false;
        QTest::newRow("HTTP 503, connection kept open") << "503 kept open" << false;
        QTest::newRow("closed without an answer") << "close" << false;
        QTest::newRow("handshake never completes") << "stall" << false;
        QTest::newRow("TLS failure") << "garbage" << true;
        // This row does not use the fault server: its mode makes the test take the port of the
        // refused holder, where the connection itself fails.
        QTest::newRow("refused") << "refused" << false;
    }
    void everyFailedAttemptLeadsToTheNext() {
        QFETCH(QString, mode);
        QFETCH(bool, tls);
        UpgradeFaults faults;
        faults.mode = mode;
        const testtools::HeldPort refused;
        // All modes but "refused" go to the fault server, which reads its behaviour from the mode
        // set just above.
        const quint16 port = mode == "refused" ? refused.port() : faults.serverPort();
        WsFixture good;
        ManualTimers clock;
        int attempts = 0;
        ScreenSocketOptions o;
        // The address is asked for again before each attempt, which is what lets the test swap the
        // faulty server for the good one on the third.
        o.getUrl = [&](Callback<QString> done) {
            // The first two attempts meet the fault, then the server is back.
            done(++attempts <= 2 ? sessionUrl({"127.0.0.1", port, tls}, "t") : good.url());
        };
        o.timers = &clock;
        ScreenSocket socket(o);
        socket.start();
        for (int failed = 1; failed <= 2; ++failed) {
            // In the other modes the network ends the attempt by itself. A stalled handshake ends
            // through the clock alone, so the limit is checked on both sides: still connecting one
            // millisecond before it, given up on it.
            if (mode == "stall") {
                QVERIFY(QTest::qWaitFor([&] { return faults.requests == failed; }, 5000));
                QCOMPARE(socket.state(), ConnState::Connecting);
                clock.advance(ScreenSocket::kHandshakeTimeoutMs - 1);
                QCOMPARE(socket.state(), ConnState::Connecting);
                // Announced before the clock moves, because the warning is logged during
                // advance(). Qt Test also fails the case if an announced message does not come.
                QTest::ignoreMessage(QtWarningMsg, "[ws] opening handshake timed out");
                clock.advance(1);
            }
            // Offline with a single timer means that the failed attempt has left no limit of its
            // own running; the one pending is the wait before the next attempt.
            QVERIFY(QTest::qWaitFor(
                [&] { return socket.state() == ConnState::Offline && clock.pending() == 1; }, 5000));
            // The second failure waits twice as long as the first. These are the full back-off
            // delays, which the manual clock gives when no spread is set.
            QCOMPARE(clock.nextDue(), failed == 1 ? 1000 : 2000);
            // Advancing by exactly the time that remains fires the reconnect timer, and with it
            // the next attempt starts.
            clock.advance(clock.nextDue());
        }
        QVERIFY(QTest::qWaitFor([&] { return socket.state() == ConnState::Online; }, 5000));
        QCOMPARE(attempts, 3);
    }

    // A login whose body never ends, or never stops: the whole call has a limit.
    void endlessLoginBodyTimesOut() {
        HttpFixture fx;
        fx.answer = http(200, R"({"code":0,"data":{"screen_token":"never"}})");
        fx.holdBody = true; // headers at once, the body never
        host::NetworkHttpService httpService(tmp.filePath("state"));
        ManualTimers clock;
        ServerApi api(&httpService, &clock);
        std::optional<ApiOutcome> out;
        // The call() helper is not used here, since the clock and not the network has to end this
        // login, in two separate steps.
        api.screenLogin(fx.address(), "ABCD1234", "pw", [&](ApiOutcome o) { out = o; });
        // The headers have arrived: their limit is off, only the whole call's remains.
        QVERIFY(QTest::qWaitFor([&] { return clock.pending() == 1; }, 10000));
        // The headers' limit passes without effect, because it was cancelled when the headers
        // arrived.
        clock.advance(ServerApi::kHeadersTimeoutMs);
        QVERIFY(!out.has_value());
        // The two advances add up to exactly the whole-call limit. The callback runs inside
        // advance(), so the outcome can be checked on the next line without waiting.
        clock.advance(ServerApi::kWholeTimeoutMs - ServerApi::kHeadersTimeoutMs);
        QVERIFY(out.has_value());
        QCOMPARE(out->error.name(), QString("NetworkError"));
        // The status line had arrived, so the message can name it. The silent server, which sent
        // nothing, gives the "cannot connect" text instead.
        QCOMPARE(out->error.message, QString("服务器响应异常(HTTP 200)"));
        QCOMPARE(clock.pending(), 0);
    }

    // The request's state lives as long as its reply: an answer that comes after the clock it
    // was timed by has gone is still answered, and touches no timer of the dead clock.
    void answerAfterItsClockHasGone() {
        HttpFixture fx;
        fx.answer = http(200, R"({"code":0,"data":{"screen_token":"late"}})");
        // Long enough for the block below to end, and the clock and the API object with it, before
        // the body arrives.
        fx.bodyDelayMs = 200;
        host::NetworkHttpService httpService(tmp.filePath("state"));
        std::optional<ApiOutcome> out;
        {
            // Declared before the API object, so it is destroyed after it at the closing brace.
            // The HTTP service is outside the block and keeps the reply going.
            ManualTimers clock;
            ServerApi api(&httpService, &clock);
            api.screenLogin(fx.address(), "ABCD1234", "pw", [&](ApiOutcome o) { out = o; });
        }
        QVERIFY(QTest::qWaitFor([&] { return out.has_value(); }, 5000));
        QVERIFY(out->ok);
    }

    // A login that ends after the settings were replaced stores nothing over them.
    void lateLoginOfAReplacedRecordStoresNothing_data() {
        QTest::addColumn<bool>("current");
        QTest::newRow("record still current") << true;
        QTest::newRow("record replaced meanwhile") << false;
    }
    void lateLoginOfAReplacedRecordStoresNothing() {
        QFETCH(bool, current);
        HttpFixture fx;
        fx.answer = http(200, R"({"code":0,"data":{"screen_token":"fresh"}})");
        QTemporaryDir appData;
        host::LocalStoreService stores(appData.path());
        SettingsStore store(stores.open("settings.json").value(), nullptr);
        bool loaded = false;
        store.load([&] { loaded = true; });
        // Loading reports back through its callback, so the store is not used before the flag is
        // set.
        QVERIFY(QTest::qWaitFor([&] { return loaded; }));
        host::NetworkHttpService httpService(tmp.filePath("state"));
        RealTimers timers;
        ServerApi api(&httpService, &timers);
        auto record = std::make_shared<ScreenConfig>(ScreenConfig{fx.address(), "OLD00001", "pw", "stale"});
        // The last argument is asked whether the record is still the one in use. With false, the
        // login's token still goes into the address, but the record is not written to the store.
        auto provider = makeSessionUrlProvider(record, &store, &api, [&] { return current; });
        std::optional<QString> url;
        provider([&](Result<QString> r) { url = r.value(); });
        QVERIFY(QTest::qWaitFor([&] { return url.has_value(); }, 5000));
        QVERIFY(url->endsWith("token=fresh")); // the attempt itself uses the fresh token
        // A current record's token is stored before the attempt is given its address.
        QCOMPARE(store.get("config").toObject().value("code").toString(), current ? "OLD00001" : "");
    }

    // Addresses that browsers accept reach the server percent-encoded.
    void lenientAddresses() {
        HttpFixture fx;
        fx.answer = http(200, "{}");
        host::NetworkHttpService httpService(tmp.filePath("state"));
        // The request either yields a reply, which the caller owns and deletes at the end, or
        // fails at once with an error text.
        auto reply = httpService.request(
            {"GET", QString("http://127.0.0.1:%1/a b|{c}\"d^.png?x=1 2").arg(fx.address().port), {}, {}});
        QVERIFY2(reply.ok(), reply.ok() ? "" : qPrintable(reply.error()));
        // Set up before the event loop runs again, so that the finished signal cannot slip by
        // unseen.
        QSignalSpy finished(reply.value(), &HttpReply::finished);
        QVERIFY(finished.wait(5000));
        // Space becomes %20, | becomes %7C, the braces %7B and %7D, the quotation mark %22 and ^
        // becomes %5E. The ? that starts the query and its = stay, or the server would see a
        // different path.
        QVERIFY2(fx.lastRequest.startsWith("GET /a%20b%7C%7Bc%7D%22d%5E.png?x=1%202 HTTP/1.1"),
                 fx.lastRequest.left(80).constData());
        delete reply.value();
        // Refused in the call itself, with no reply to wait for or delete: schemes other than
        // HTTP, and an http address without a host.
        for (const char* refused : {"file:///etc/passwd", "ftp://h/x", "http:///nohost", "qrc:/x"})
            QVERIFY2(!httpService.request({"GET", refused, {}, {}}).ok(), refused);
    }

    // A message over the limit closes the session, and the log says why.
    void oversizedMessageClosesWithAReason() {
        WsFixture fx;
        ManualTimers clock;
        auto online = onlineSocket(fx, clock);
        QVERIFY(online);
        ScreenSocket& socket = *online;
        QTest::ignoreMessage(QtWarningMsg, "[ws] closed: a message was larger than 16 MiB");
        // The padding alone has the size of the limit, so the 21 bytes of JSON around it take the
        // message over.
        fx.send("{\"type\":\"x\",\"pad\":\"" + QByteArray(ScreenSocket::kMaxMessageBytes, 'x') + "\"}");
        QVERIFY(QTest::qWaitFor([&] { return socket.state() == ConnState::Offline; }, 10000));
    }

    // The session goes through the PC's proxy, asked as a web request for its address (a
    // system's settings answer for addresses; a bare socket's question gets "direct"): a tunnel
    // by CONNECT. The server's name is one only the proxy resolves (to the loopback fixture), as
    // behind a company proxy. With the setting off nothing is proxied. (Qt never proxies a
    // loopback address itself.)
    void sessionThroughTheProxy() {
        struct Tunnel : QTcpServer {
            QStringList asked;
            Tunnel() {
                listen(QHostAddress::LocalHost);
                connect(this, &QTcpServer::newConnection, this, [this] {
                    QTcpSocket* in = nextPendingConnection();
                    // Collects the request head across reads. It has no owner, so the handler
                    // below deletes it as soon as the head is complete.
                    auto* head = new QByteArray;
                    connect(in, &QTcpSocket::readyRead, in, [this, in, head] {
                        // From here on the relays set up below do the reading. This return also
                        // keeps the handler away from head, which has been deleted by then.
                        if (in->property("piped").toBool())
                            return;
                        *head += in->readAll();
                        const qsizetype end = head->indexOf("\r\n\r\n");
                        if (end < 0)
                            return;
                        const QByteArray line = head->left(head->indexOf("\r\n"));
                        asked << QString::fromLatin1(line);
                        // From "CONNECT screens.test:5000 HTTP/1.1" the second word is
                        // screens.test:5000, and its part after the colon, 5000, is the port used
                        // below. The host name is ignored.
                        const QList<QByteArray> target = line.split(' ').value(1).split(':');
                        // Whatever the name, the fixture on this machine.
                        auto* out = new QTcpSocket(in);
                        // Bytes that came right behind the head already belong to the tunnel. They
                        // are copied before the buffer is deleted and go out first once the far
                        // side is connected.
                        const QByteArray rest = head->mid(end + 4);
                        delete head;
                        // Set before control returns to the event loop, so the next data on this
                        // socket cannot reach the deleted buffer.
                        in->setProperty("piped", true);
                        // The 200 goes out after the connection to the target stands. Earlier, the
                        // client could start its handshake with nobody at the far end.
                        connect(out, &QTcpSocket::connected, in, [in, out, rest] {
                            in->write("HTTP/1.1 200 Connection established\r\n\r\n");
                            if (!rest.isEmpty())
                                out->write(rest);
                            connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
                            connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
                            // Data that arrived after the head but before the relay was connected
                            // has already raised its signal. Without this it would sit unread
                            // until more came.
                            if (in->bytesAvailable())
                                out->write(in->readAll());
                        });
                        connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
                        out->connectToHost(QHostAddress::LocalHost, target.value(1).toUShort());
                    });
                });
            }
        } tunnel;
        // What a system's settings say: a proxy for web addresses, nothing for bare sockets.
        struct SystemLike : QNetworkProxyFactory {
            quint16 port;
            explicit SystemLike(quint16 p) : port(p) {}
            QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& q) override {
                // Covers http and https, and nothing else. A question with a ws address, or one
                // for a bare socket, gets "no proxy", so the test passes only if the session asks
                // for its address as a web address.
                if (q.queryType() == QNetworkProxyQuery::UrlRequest && q.url().scheme().startsWith("http"))
                    return {QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", port)};
                return {QNetworkProxy(QNetworkProxy::NoProxy)};
            }
        };
        const QNetworkProxy savedProxy = QNetworkProxy::applicationProxy();
        // Qt takes ownership of the factory, so it is not deleted here. Clearing it in the guard
        // below also destroys it.
        QNetworkProxyFactory::setApplicationProxyFactory(new SystemLike(tunnel.serverPort()));
        // Proxy settings hold for the whole process. The guard puts them back even when a failed
        // check returns early, so later tests do not go through a tunnel that no longer exists.
        // The saved proxy is set last, because changing the factory overrides it.
        const auto restore = qScopeGuard([&] {
            net::setUseSystemProxy(true);
            QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
            QNetworkProxy::setApplicationProxy(savedProxy);
        });
        WsFixture fx;
        ManualTimers clock;
        const QString address = QString("ws://screens.test:%1/ws?token=t").arg(fx.server.serverPort());
        ScreenSocketOptions o;
        o.getUrl = [&](Callback<QString> done) { done(address); };
        o.timers = &clock;
        ScreenSocket socket(o);
        socket.start();
        // The name does not lead to the fixture by itself, so coming online already shows that the
        // tunnel was used; the next check shows that it was asked once.
        QVERIFY(QTest::qWaitFor([&] { return socket.state() == ConnState::Online; }, 5000));
        QCOMPARE(tunnel.asked, QStringList{QString("CONNECT screens.test:%1 HTTP/1.1").arg(fx.server.serverPort())});
        QCOMPARE(net::proxyFor(QUrl("wss://screens.test/ws")).port(), tunnel.serverPort());
        net::setUseSystemProxy(false);
        QCOMPARE(net::proxyFor(QUrl("wss://screens.test/ws")).type(), QNetworkProxy::NoProxy);
    }

    void sessionProtocol() {
        WsFixture fx;
        ManualTimers clock;
        std::vector<ConnState> states;
        std::vector<QJsonObject> configs;
        int reloads = 0;
        std::optional<QString> kicked;
        ScreenSocketOptions o;
        o.code = "ABCD1234";
        // Zero stands for no configuration yet. It is a double, and hello must still print it as 0
        // and not as 0.0.
        o.getLocalVersion = [] { return 0.0; };
        o.getUrl = [&](Callback<QString> done) { done(fx.url("a+b/c=")); };
        o.onConfig = [&](const QJsonObject& m) { configs.push_back(m); };
        o.onReload = [&] { ++reloads; };
        o.onKick = [&](const QString& r) { kicked = r; };
        o.onStateChange = [&](ConnState s) { states.push_back(s); };
        // The third value is 0, while the hello expected below carries dpr 1: a ratio of zero is
        // not sent as such.
        o.windowInfo = [] { return WindowInfo{1920, 1080, 0}; };
        o.timers = &clock;
        ScreenSocket socket(o);
        QCOMPARE(socket.state(), ConnState::Offline);
        socket.start();
        QVERIFY(QTest::qWaitFor([&] { return fx.received.size() == 1; }, 5000));
        // The first report is Connecting. The Offline state the socket starts in is not reported,
        // since nothing changed to reach it.
        QCOMPARE(states, (std::vector<ConnState>{ConnState::Connecting, ConnState::Online}));
        // Compared as text, not as parsed JSON, so the order of the members and the compact form
        // are fixed too.
        QCOMPARE(
            fx.received[0],
            QString(
                R"({"type":"hello","code":"ABCD1234","version":0,"width":1920,"height":1080,"dpr":1,"client":"1.2.2"})"));
        QVERIFY(fx.urls[0].endsWith("/ws?token=a%2Bb%2Fc%3D"));

        fx.send(R"({"type":"ping"})");
        QVERIFY(QTest::qWaitFor([&] { return fx.received.size() == 2; }, 5000));
        QCOMPARE(fx.received[1], QString(R"({"type":"pong"})"));

        fx.send(R"({"type":"config.full","version":7,"data":{},"media":[]})");
        fx.send(R"({"type":"cmd","action":"reload"})");
        // The next three messages are an unknown command, an unknown type and broken JSON. Each
        // must be logged and skipped; the session has to stay open for the log line sent further
        // down.
        QTest::ignoreMessage(QtWarningMsg, "[ws] unknown cmd: dance");
        fx.send(R"({"type":"cmd","action":"dance"})");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[ws\\] unknown message: "));
        fx.send(R"({"type":"weather"})");
        QTest::ignoreMessage(QtWarningMsg, "[ws] bad message: {not json");
        fx.send("{not json");
        // Messages are handled in order, so once the reload has been counted the configuration
        // sent before it must have been delivered as well.
        QVERIFY(QTest::qWaitFor([&] { return reloads == 1; }, 5000)); // after the configuration
        QCOMPARE(configs.size(), size_t(1));
        QCOMPARE(configs[0]["version"].toInt(), 7);

        socket.sendLog("error", "media download failed: 3: HTTP 404");
        QVERIFY(QTest::qWaitFor([&] { return fx.received.size() == 3; }, 5000));
        QCOMPARE(fx.received[2],
                 QString(R"({"type":"log","level":"error","message":"media download failed: 3: HTTP 404"})"));

        // Kick: stopped at once, no reconnection; the reason passes on.
        fx.send(R"({"type":"cmd","action":"kick","reason":"new_connection"})");
        QVERIFY(QTest::qWaitFor([&] { return kicked.has_value(); }, 5000));
        QCOMPARE(*kicked, QString("new_connection"));
        QCOMPARE(socket.state(), ConnState::Stopped);
        // The idle limit is gone too, not just the reconnect: a stopped session leaves no timer
        // behind.
        QCOMPARE(clock.pending(), 0);
        socket.sendLog("error", "dropped"); // not online: dropped, never queued

        // "重新连接": start again on the same channel.
        socket.start();
        QVERIFY(QTest::qWaitFor([&] { return socket.state() == ConnState::Online; }, 5000));
        // Sending before the reset below is in order: the message cannot be handled until the
        // event loop runs in the wait after it.
        fx.send(R"({"type":"cmd","action":"kick"})");
        kicked.reset();
        QVERIFY(QTest::qWaitFor([&] { return kicked.has_value(); }, 5000));
        // A kick without a reason still calls the handler, with an empty string.
        QCOMPARE(*kicked, QString());
        // Checked after a second session has opened and received its kick, by which time a log
        // line kept in a queue would have had its chance to be sent.
        QVERIFY(!fx.received.contains(R"({"type":"log","level":"error","message":"dropped"})"));
    }

    void backOffWhileTheServerIsDown() {
        const testtools::HeldPort refused;
        const quint16 port = refused.port();
        ManualTimers clock;
        int attempts = 0;
        ScreenSocketOptions o;
        o.getUrl = [&](Callback<QString> done) {
            ++attempts;
            done(sessionUrl({"127.0.0.1", port, false}, "t"));
        };
        o.timers = &clock;
        ScreenSocket socket(o);
        socket.start();
        std::vector<qint64> delays;
        for (int i = 0; i < 7; ++i) {
            QVERIFY(QTest::qWaitFor(
                [&] { return socket.state() == ConnState::Offline && clock.pending() == 1; }, 5000));
            // Recorded before the clock is moved, since advancing uses the wait up and starts the
            // next attempt.
            delays.push_back(clock.nextDue());
            clock.advance(clock.nextDue());
        }
        // Doubling from one second gives 16000 as the fifth wait. The sixth would be 32000 and is
        // cut to 30000, where the delay then stays.
        QCOMPARE(delays, (std::vector<qint64>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
        // One attempt from start() and one after each of the seven waits. The eighth is under way
        // here, so stop() has to end it as well as its timers.
        QCOMPARE(attempts, 8);
        socket.stop();
        QCOMPARE(clock.pending(), 0);
    }

    // A fleet that lost its server in one instant: every wait is drawn from the band below the
    // back-off's delay, [delay / 2, delay], never above it, and two screens with their own
    // random sources do not try again at the same moments.
    void reconnectWaitsAreSpreadBelowTheBackOff() {
        const testtools::HeldPort refused;
        const quint16 port = refused.port();
        const std::vector<qint64> ceilings{1000, 2000, 4000, 8000, 16000, 30000, 30000};
        // Runs one screen through all the waits and returns them. A fixed spread of 0 or more is
        // used for each draw; the default of -1 selects the seeded generator, whose sequence is
        // the same in each run.
        auto waits = [&](quint32 seed, double fixed = -1) {
            ManualTimers clock;
            QRandomGenerator random(seed);
            clock.setSpread([&] { return fixed >= 0 ? fixed : random.generateDouble(); });
            ScreenSocketOptions o;
            o.getUrl = [&](Callback<QString> done) { done(sessionUrl({"127.0.0.1", port, false}, "t")); };
            o.timers = &clock;
            ScreenSocket socket(o);
            socket.start();
            std::vector<qint64> delays;
            for (size_t i = 0; i < ceilings.size(); ++i) {
                // The lambda returns a value, so it cannot use QVERIFY. The empty list it gives
                // instead fails the comparisons below.
                if (!QTest::qWaitFor([&] { return socket.state() == ConnState::Offline && clock.pending() == 1; },
                                     5000))
                    return std::vector<qint64>{};
                delays.push_back(clock.nextDue());
                clock.advance(clock.nextDue());
            }
            return delays;
        };
        // The lower edge of the band: a spread of 0 gives half of each delay, 500 for 1000 and
        // 15000 for 30000. A spread of 1 gives the full delay.
        QCOMPARE(waits(1, 0.0), (std::vector<qint64>{500, 1000, 2000, 4000, 8000, 15000, 15000}));
        QCOMPARE(waits(1, 1.0), ceilings);
        const std::vector<qint64> a = waits(1), b = waits(2);
        QCOMPARE(a.size(), ceilings.size());
        QCOMPARE(b.size(), ceilings.size());
        // Sums of the waits, that is, the moments at which each screen tries again. Two different
        // waits could still end at the same moment, so the sums are compared and not the waits.
        qint64 atA = 0, atB = 0;
        for (size_t i = 0; i < ceilings.size(); ++i) {
            for (qint64 d : {a[i], b[i]})
                QVERIFY2(d >= ceilings[i] / 2 && d <= ceilings[i], qPrintable(QString("wait %1: %2").arg(i).arg(d)));
            atA += a[i];
            atB += b[i];
            QVERIFY2(atA != atB, qPrintable(QString("both tried at %1 ms").arg(atA)));
        }
    }

    // A busy server (HTTP 429 or 503 to the login) is asked for no upgrade and left alone for
    // the time it asks (Retry-After, up to ten minutes), and then for a share of a band as wide
    // as that time (at most the longest delay), so that screens told the same time spread over
    // it; without a time, the back-off.
    void busyServerIsWaitedForAsItAsks_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<qint64>("soonest");
        QTest::addColumn<qint64>("latest");
        auto busy = [](int status, const QByteArray& retryAfter) {
            QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Busy\r\nContent-Length: 0\r\n";
            // Without a value the header is left out altogether, which is not the same as sending
            // it empty.
            if (!retryAfter.isEmpty())
                head += "Retry-After: " + retryAfter + "\r\n";
            return head + "Connection: close\r\n\r\n";
        };
        // The band is as wide as the time asked for, 7000, and the screen adds up to half of it:
        // 7000 + 3500 = 10500.
        QTest::newRow("429, seven seconds") << busy(429, "7") << qint64(7000) << qint64(10500);
        // Here the band is cut to the longest delay, 30000, so at most 15000 is added to the
        // 120000.
        QTest::newRow("503, two minutes") << busy(503, "120") << qint64(120000) << qint64(135000);
        // 86400 seconds are cut to 600000 ms first; the capped band then adds up to 15000.
        QTest::newRow("429, a day: ten minutes") << busy(429, "86400") << qint64(600000) << qint64(615000);
        QTest::newRow("429 naming no time: the back-off") << busy(429, {}) << qint64(500) << qint64(1000);
        // A date in the past leaves no time to wait, so the first back-off step applies, from half
        // of 1000 to all of it.
        QTest::newRow("503 with a date gone by") << busy(503, "Sun, 06 Nov 1994 08:49:37 GMT") << qint64(500)
                                                 << qint64(1000);
    }
    void busyServerIsWaitedForAsItAsks() {
        QFETCH(QByteArray, answer);
        QFETCH(qint64, soonest);
        QFETCH(qint64, latest);
        HttpFixture login;
        login.answer = answer;
        WsFixture ws;
        host::NetworkHttpService httpService(tmp.filePath("state"));
        // Two clocks: the login runs in real time against the fixture, while the session's retry
        // waits on the manual clock, where it can be read without waiting.
        RealTimers apiTimers;
        ServerApi api(&httpService, &apiTimers);
        auto record = std::make_shared<ScreenConfig>(ScreenConfig{login.address(), "ABCD1234", "pw", "t"});
        // Two screens told the same, at either end of the spread: not one wave.
        for (const double spread : {0.0, 1.0}) {
            ManualTimers clock;
            clock.setSpread([spread] { return spread; });
            ScreenSocketOptions o;
            // A new one for each screen, so that nothing learned from the first login carries over
            // to the second.
            o.pacing = std::make_shared<LoginPacing>();
            // The same pacing object goes to the provider and, through the options, to the socket.
            // The provider notes there how long the server wants to be left alone, and the socket
            // reads it when it sets the retry.
            o.getUrl = makeSessionUrlProvider(record, nullptr, &api, {}, o.pacing);
            o.timers = &clock;
            ScreenSocket socket(o);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[ws\\] getUrl failed: the server is busy: "));
            socket.start();
            QVERIFY(QTest::qWaitFor([&] { return clock.pending() == 1; }, 5000));
            // The spread is exactly 0 or 1, so the wait can be compared for equality with either
            // end of the band.
            QCOMPARE(clock.nextDue(), spread == 0.0 ? soonest : latest);
            QCOMPARE(socket.state(), ConnState::Connecting); // still showing what it has, no upgrade asked
            QVERIFY(ws.clients.empty());
        }
        // Retry-After's two forms.
        const QDateTime now = QDateTime::fromString("2027-01-03T10:00:00Z", Qt::ISODate);
        // A number is taken as seconds and a date as its distance from the given moment, here 20
        // seconds. Text that is neither, and a negative number, give 0, which means that no time
        // was named.
        QCOMPARE(retryAfterMs("12", now), 12000);
        QCOMPARE(retryAfterMs("Sun, 03 Jan 2027 10:00:20 GMT", now), 20000);
        QCOMPARE(retryAfterMs("soon", now), 0);
        QCOMPARE(retryAfterMs("-5", now), 0);
    }

    // The login answer's Date, against this clock: the offset the schedule follows, given to the
    // session's pacing; no Date (or none that reads) gives none.
    void theLoginsDateGivesTheClockOffset_data() {
        QTest::addColumn<QByteArray>("date");
        // In both this column and the comparisons, -1 stands for no offset at all.
        QTest::addColumn<qint64>("offset");
        QTest::newRow("an hour ahead of this clock") << QByteArray("Mon, 04 Jan 2027 11:00:00 GMT") << qint64(3600000);
        // 09:59:30 at the server against 10:00:00 here is 30 seconds behind, so the offset is
        // negative: it is the server's time less this clock's.
        QTest::newRow("behind it") << QByteArray("Mon, 04 Jan 2027 09:59:30 GMT") << qint64(-30000);
        QTest::newRow("none") << QByteArray() << qint64(-1);
        QTest::newRow("not a date") << QByteArray("tomorrow") << qint64(-1);
    }
    void theLoginsDateGivesTheClockOffset() {
        QFETCH(QByteArray, date);
        QFETCH(qint64, offset);
        const QByteArray body = R"({"code":0,"data":{"screen_token":"t"}})";
        HttpFixture login;
        login.answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\n" + (date.isEmpty() ? QByteArray() : "Date: " + date + "\r\n") +
                       "Connection: close\r\n\r\n" + body;
        host::NetworkHttpService httpService(tmp.filePath("state"));
        ManualTimers clock;
        // Sets the wall time that the Date header is compared with. With the machine's own time
        // the expected offsets could not be written down.
        clock.setWall(QDateTime::fromString("2027-01-04T10:00:00Z", Qt::ISODate).toMSecsSinceEpoch());
        ServerApi api(&httpService, &clock);
        const ApiOutcome o = call(api, login.address());
        QVERIFY(o.ok);
        QCOMPARE(o.serverClockOffsetMs.value_or(-1), offset);
        // Through the session's address provider, as a login before each session gives it.
        auto record = std::make_shared<ScreenConfig>(ScreenConfig{login.address(), "ABCD1234", "pw", "t"});
        auto pacing = std::make_shared<LoginPacing>();
        std::optional<qint64> heard;
        // Not called when the answer has no readable date. The value then stays empty and compares
        // as -1.
        pacing->onServerClock = [&](qint64 ms) { heard = ms; };
        bool done = false;
        // The wait is for the provider's own answer, so that a missing offset means it was not
        // reported, and not that the login is still running.
        makeSessionUrlProvider(record, nullptr, &api, {}, pacing)([&](Result<QString>) { done = true; });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 5000));
        QCOMPARE(heard.value_or(-1), offset);
    }

    // A server that accepts the session and closes it at once: the back-off goes on growing,
    // and starts from its first wait again only after a session that stayed open a while.
    void sessionsThatCloseAtOnceKeepBackingOff() {
        WsFixture fx;
        bool closeAtOnce = true;
        // Connected after the handler in the fixture's constructor and therefore run after it, so
        // back() is already the client that has just connected.
        connect(&fx.server, &QWebSocketServer::newConnection, &fx, [&] {
            if (closeAtOnce)
                fx.clients.back()->close();
        });
        ManualTimers clock;
        ScreenSocketOptions o;
        o.getUrl = [&fx](Callback<QString> done) { done(fx.url()); };
        o.timers = &clock;
        ScreenSocket socket(o);
        socket.start();
        std::vector<qint64> delays;
        auto nextWait = [&] {
            return QTest::qWaitFor([&] { return socket.state() == ConnState::Offline && clock.pending() == 1; }, 5000);
        };
        // Each of these sessions does open before it is closed. If opening alone reset the
        // back-off, all four waits would be 1000.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(nextWait());
            delays.push_back(clock.nextDue());
            clock.advance(clock.nextDue());
        }
        QCOMPARE(delays, (std::vector<qint64>{1000, 2000, 4000, 8000}));
        // Takes effect in time for the fifth attempt: the advance at the end of the loop has
        // started it, but the server accepts it when the event loop next runs.
        closeAtOnce = false;
        QVERIFY(QTest::qWaitFor([&] { return socket.state() == ConnState::Online; }, 5000));
        // The session has now been open for the required time, so the wait after the next close
        // starts from 1000 again instead of going on to 16000.
        clock.advance(ScreenSocket::kSteadySessionMs);
        fx.clients.back()->close();
        QVERIFY(nextWait());
        QCOMPARE(clock.nextDue(), 1000);
        QCOMPARE(int(fx.clients.size()), 5);
    }

    // A login that gives the token already held writes nothing; a new token is stored once.
    void unchangedTokenWritesNothing() {
        // A settings file in memory that counts its writes. It answers within the call and reads
        // as empty, so the store is loaded by the time load() returns and the test need not wait.
        struct CountingFile : StoreFile {
            int writes = 0;
            void read(Callback<QByteArray> done) override { done(QByteArray()); }
            void write(const QByteArray&, Callback<Done> done) override {
                ++writes;
                done(Done{});
            }
            void keepAside(const QString&, Callback<Done> done) override { done(Done{}); }
        };
        auto file = std::make_shared<CountingFile>();
        SettingsStore store(file, nullptr);
        store.load({});
        HttpFixture fx;
        host::NetworkHttpService httpService(tmp.filePath("state"));
        RealTimers timers;
        ServerApi api(&httpService, &timers);
        auto record = std::make_shared<ScreenConfig>(ScreenConfig{fx.address(), "SAME0001", "pw", "same"});
        auto provider = makeSessionUrlProvider(record, &store, &api);
        // The record starts with "same", so the first two logins change nothing. The third brings
        // "fresh" and writes; the fourth finds it already held. That makes one write.
        for (const char* token : {"same", "same", "fresh", "fresh"}) {
            // Without this the fixture would find the blank line of the previous request and take
            // the new one for complete at its first bytes.
            fx.lastRequest.clear();
            fx.answer = http(200, "{\"code\":0,\"data\":{\"screen_token\":\"" + QByteArray(token) + "\"}}");
            std::optional<QString> url;
            provider([&](Result<QString> r) { url = r.value(); });
            QVERIFY(QTest::qWaitFor([&] { return url.has_value(); }, 5000));
            QVERIFY(url->endsWith(QString("token=") + token));
        }
        QCOMPARE(file->writes, 1);
    }

    void idleLimitForcesAReconnect() {
        WsFixture fx;
        ManualTimers clock;
        auto online = onlineSocket(fx, clock);
        QVERIFY(online);
        ScreenSocket& socket = *online;
        clock.advance(74000);
        fx.send(R"({"type":"ping"})"); // any message re-arms the limit
        // The second message, after hello, is the pong. Waiting for it makes sure that the ping
        // has been handled, and the limit set anew, before the clock moves on.
        QVERIFY(QTest::qWaitFor([&] { return fx.received.size() == 2; }, 5000));
        // 148 seconds have passed since the session opened but only 74 since the ping, so it must
        // still be online. The 1000 ms that follow make 75 seconds of silence and end it.
        clock.advance(74000);
        QCOMPARE(socket.state(), ConnState::Online);
        QTest::ignoreMessage(QtWarningMsg, "[ws] idle timeout, force reconnect");
        clock.advance(1000);
        QCOMPARE(socket.state(), ConnState::Offline);
        QCOMPARE(clock.nextDue(), 1000); // attempts went back to 0 when it opened
        clock.advance(1000);
        QVERIFY(QTest::qWaitFor([&] { return fx.clients.size() == 2 && socket.state() == ConnState::Online; },
                                5000));
    }

    void stopWhileLoggingInOpensNothing() {
        WsFixture fx;
        ManualTimers clock;
        Callback<QString> pending;
        ScreenSocketOptions o;
        // Keeps the callback instead of answering, so the test can stop the session while the
        // login is still open and answer it afterwards.
        o.getUrl = [&](Callback<QString> done) { pending = done; };
        o.timers = &clock;
        ScreenSocket socket(o);
        socket.start();
        QCOMPARE(socket.state(), ConnState::Connecting);
        socket.stop();
        // The answer comes after stop(). It must neither open a connection nor bring the session
        // out of its stopped state.
        pending(fx.url());
        QCOMPARE(socket.state(), ConnState::Stopped);
        // A connection opened after the answer arrives after any that the answer opened.
        QWebSocket probe;
        probe.open(QUrl(fx.url()));
        QVERIFY(QTest::qWaitFor([&] { return !fx.clients.empty(); }, 5000));
        QTRY_COMPARE(probe.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(fx.clients.size(), size_t(1)); // the probe alone

        // A provider that fails: logged, and the state stays "connecting" with a retry pending.
        ScreenSocketOptions bad;
        // Fails within the call, so the state and the pending retry can be checked right after
        // start().
        bad.getUrl = [](Callback<QString> done) { done(fail("login broke")); };
        bad.timers = &clock;
        ScreenSocket failing(bad);
        QTest::ignoreMessage(QtWarningMsg, "[ws] getUrl failed: login broke");
        failing.start();
        QCOMPARE(failing.state(), ConnState::Connecting);
        // The clock is shared with the session stopped above. That one has no timers left, so the
        // single timer is the retry of the failing one.
        QCOMPARE(clock.pending(), 1);
    }

    // The development server, the real HTTP service, login, settings and session together.
    void devServerEndToEnd() {
        QTemporaryDir scene;
        QDir(scene.path()).mkpath("media");
        QFile sceneFile(scene.filePath("scene.json"));
        QVERIFY(sceneFile.open(QIODevice::WriteOnly));
        sceneFile.write(R"({"background": {"type": "color"}, "components": []})");
        // Closed, and so written to disk, before the server is started on the folder.
        sceneFile.close();
        QFile pic(scene.filePath("media/logo.png"));
        QVERIFY(pic.open(QIODevice::WriteOnly));
        pic.write(QByteArray(1000, 'x'));
        pic.close();

        devserver::Options opt;
        opt.sceneFolder = scene.path();
        opt.code = "ABCD1234";
        opt.password = "secret";
        devserver::DevServer server(opt);
        const quint16 port = server.listen();
        // A port of 0 would mean that the server is not listening.
        QVERIFY(port);
        const ServerAddress address{"127.0.0.1", port, false};

        host::NetworkHttpService httpService(tmp.filePath("state-e2e"));
        host::LocalStoreService stores(tmp.filePath("app-e2e"));
        SettingsStore store(stores.open("settings.json").value(), nullptr);
        bool loaded = false;
        store.load([&] { loaded = true; });
        QVERIFY(QTest::qWaitFor([&] { return loaded; }));
        RealTimers timers;
        ServerApi api(&httpService, &timers);

        // A wrong password is rejected; the record keeps its old token and the attempt goes on.
        auto record = std::make_shared<ScreenConfig>(ScreenConfig{address, "ABCD1234", "wrong", "old-token"});
        auto provider = makeSessionUrlProvider(record, &store, &api);
        std::optional<QString> url;
        QTest::ignoreMessage(QtWarningMsg, "[app] screen login rejected: 屏编号或密码错误");
        provider([&](Result<QString> r) { url = r.value(); });
        QVERIFY(QTest::qWaitFor([&] { return url.has_value(); }, 5000));
        QVERIFY(url->endsWith("token=old-token"));
        // A rejected login leaves the store as it was, with no record in it.
        QVERIFY(store.get("config").isNull());

        // The right one renews the token and stores the record.
        record->password = "secret";
        std::vector<QJsonObject> configs;
        ScreenSocketOptions o;
        o.code = record->code;
        o.getUrl = provider;
        o.onConfig = [&](const QJsonObject& m) { configs.push_back(m); };
        ScreenSocket socket(o);
        std::vector<QJsonObject> fromScreen;
        connect(&server, &devserver::DevServer::screenMessage, this,
                [&](const QJsonObject& m) { fromScreen.push_back(m); });
        socket.start();
        QVERIFY(QTest::qWaitFor([&] { return configs.size() == 1; }, 5000));
        // The record is shared with the provider, which puts the new token into it; the same token
        // must be in the stored settings.
        QVERIFY(record->screen_token != "old-token");
        QCOMPARE(store.get("config").toObject()["screen_token"].toString(), record->screen_token);
        const QJsonArray media = configs[0]["media"].toArray();
        QCOMPARE(media.size(), 1);
        QCOMPARE(media[0].toObject()["id"].toString(), QString("logo.png"));
        QCOMPARE(media[0].toObject()["size"].toInt(), 1000);
        // The hash is the SHA-256 of the file's bytes in hexadecimal, worked out here again from
        // the same 1000 bytes.
        QCOMPARE(media[0].toObject()["hash"].toString(),
                 QString::fromLatin1(
                     QCryptographicHash::hash(QByteArray(1000, 'x'), QCryptographicHash::Sha256).toHex()));
        QVERIFY(QTest::qWaitFor([&] { return !fromScreen.empty(); }, 5000));
        QCOMPARE(fromScreen[0]["type"].toString(), QString("hello"));

        // Media: content type and byte ranges.
        QNetworkAccessManager nam;
        QNetworkRequest req(QUrl(media[0].toObject()["url"].toString()));
        // Both ends of a byte range are included, so 10-19 is ten bytes. The answer must be 206,
        // and its Content-Range must give the full size, 1000, after the slash.
        req.setRawHeader("Range", "bytes=10-19");
        QNetworkReply* r = nam.get(req);
        QVERIFY(QTest::qWaitFor([&] { return r->isFinished(); }, 5000));
        QCOMPARE(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
        QCOMPARE(r->readAll().size(), 10);
        QCOMPARE(r->rawHeader("Content-Range"), QByteArray("bytes 10-19/1000"));
        QCOMPARE(r->header(QNetworkRequest::ContentTypeHeader).toString(), QString("image/png"));
        r->deleteLater();
        QNetworkReply* missing = nam.get(QNetworkRequest(QUrl(server.baseUrl() + "/media/none.png")));
        QVERIFY(QTest::qWaitFor([&] { return missing->isFinished(); }, 5000));
        QCOMPARE(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
        missing->deleteLater();

        // A changed scene is pushed with a new version.
        QVERIFY(sceneFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        sceneFile.write(R"({"background": {"type": "gradient"}, "components": []})");
        sceneFile.close();
        // Nothing tells the server about the new file: it has to notice the change by itself and
        // push the configuration over the session that is already open.
        QVERIFY(QTest::qWaitFor([&] { return configs.size() == 2; }, 5000));
        // The versions are compared with each other and not with fixed numbers, since all that is
        // needed is that the later one is higher.
        QVERIFY(configs[1]["version"].toInt() > configs[0]["version"].toInt());
        QCOMPARE(configs[1]["data"].toObject()["background"].toObject()["type"].toString(),
                 QString("gradient"));

        // A session with an unknown token is refused.
        QWebSocket intruder;
        bool closedOnUs = false;
        connect(&intruder, &QWebSocket::disconnected, this, [&] { closedOnUs = true; });
        intruder.open(QUrl(QString("ws://127.0.0.1:%1/ws?token=guess").arg(port)));
        QVERIFY(QTest::qWaitFor([&] { return closedOnUs; }, 5000));
        // The refused connection is not counted; the one session is the screen opened above, which
        // is still online.
        QCOMPARE(server.sessions(), 1);
        socket.stop();
    }
};

// Runs the cases under a QCoreApplication: sockets and timers need its event loop, but no window
// system has to be present.
QTEST_GUILESS_MAIN(SessionTest)
#include "test_session.moc"
