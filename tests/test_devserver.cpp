// The development server as an author uses it: a screen connected over loopback, its logs kept
// with the version it was showing, the status page with a preview picture, commands answered,
// an edited picture pushed again, a broken scene file reported and its repair noticed.

#include "DevServer.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

using namespace panoply;

namespace {

// A failed open or short write ends the whole run through qFatal, since QVERIFY only works inside
// functions returning void and a half-written fixture would make later checks misleading. The file
// closes when f leaves scope, so a reloadScene() straight after the call reads all the bytes.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Writes one flat colour. Calling it again with the same path and another colour replaces the
// content while keeping the name, which is how editsAndCommands() simulates an edit.
void writePicture(const QString& path, QColor colour) {
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(colour);
    if (!img.save(path, "PNG"))
        qFatal("cannot write %s", qPrintable(path));
}

struct Fetched {
    int status = 0;
    QByteArray type, body;
};

// Sends a GET when post is null and a JSON POST otherwise. The test is isNull(), not isEmpty(), so
// an empty but non-null body would still be posted.
Fetched fetch(QNetworkAccessManager& net, const QUrl& url, const QByteArray& post = {}) {
    QNetworkRequest req(url);
    QNetworkReply* reply = nullptr;
    if (post.isNull()) {
        reply = net.get(req);
    } else {
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        reply = net.post(req, post);
    }
    // Waiting this way keeps the event loop turning, which the reply needs in order to finish and
    // a server living in this same process needs in order to answer.
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        qFatal("no answer from %s", qPrintable(url.toString()));
    // A request that fails without an HTTP answer also counts as finished. It then has no status
    // attribute, so status becomes 0 and the caller's comparison fails.
    Fetched f{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
              reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->readAll()};
    reply->deleteLater();
    return f;
}

// A screen as the server sees one: logs in, opens the session, says hello, keeps what it is sent.
struct FakeScreen {
    QWebSocket socket;
    QString token;
    std::vector<QJsonObject> received;
    // Returns false if the login yields no token or the socket is not connected within 5 s. True
    // means only that the hello was sent: the first configuration arrives later, so callers wait
    // for configs() to reach 1 before relying on received.
    bool connect(QNetworkAccessManager& net, const QString& base) {
        const Fetched login =
            fetch(net, QUrl(base + "/api/v1/screen/login"), R"({"code": "DEMO0001", "password": "demo"})");
        token = QJsonDocument::fromJson(login.body)["data"]["screen_token"].toString();
        if (token.isEmpty())
            return false;
        // Attached before open(), so a message sent by the server as soon as the session starts is
        // not missed.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& t) {
            received.push_back(QJsonDocument::fromJson(t.toUtf8()).object());
        });
        QUrl ws(base + "/ws");
        ws.setScheme("ws");
        // Percent-encoding keeps characters such as & or + in the token from changing the meaning
        // of the query.
        ws.setQuery("token=" + QUrl::toPercentEncoding(token));
        socket.open(ws);
        if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
            return false;
        socket.sendTextMessage(R"({"type": "hello", "code": "DEMO0001", "version": 0, "client": "1.2.2"})");
        return true;
    }
    // Counts full configurations since the connection. Tests use the number to tell pushes apart:
    // 1 after connecting, 2 once an edited picture has been sent.
    int configs() const {
        return int(std::count_if(received.begin(), received.end(),
                                 [](const QJsonObject& m) { return m["type"] == "config.full"; }));
    }
};

} // namespace

// Qt Test runs the slots on one object, so dir and net are shared by them all. Each test calls
// start(), which writes the scene and the picture afresh and so undoes what an earlier test did to
// them.
class DevServerTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QNetworkAccessManager net;

    // The scene carries two deliberate mistakes, the field font_sise and the absent medium
    // gone.png, and the first test expects exactly those two findings. With kickRejoinSeconds at 0
    // a kick is a message to the screen; with a positive value it drops the session and blocks
    // logins for that long.
    std::unique_ptr<devserver::DevServer> start(int kickRejoinSeconds = 0) {
        QDir().mkpath(dir.filePath("media"));
        writePicture(dir.filePath("media/wall.png"), Qt::darkGreen);
        writeFile(dir.filePath("scene.json"),
                  R"({"background": {"type": "image", "image": {"media_id": "wall.png"}},
            "components": [{"type": "text", "content": "Hi", "font_sise": 0.05},
                           {"type": "image", "media_id": "gone.png"}]})");
        devserver::Options o;
        o.sceneFolder = dir.path();
        o.renderTool = PANOPLY_RENDER_TOOL;
        // The preview test compares the served picture with this size and samples a pixel by
        // position, so both must change together.
        o.previewSize = {320, 180};
        o.kickRejoinSeconds = kickRejoinSeconds;
        auto server = std::make_unique<devserver::DevServer>(o);
        if (!server->listen())
            qFatal("cannot listen");
        return server;
    }

private slots:
    // Findings of the served scene; the status page with the screen's hello, its log with the
    // version it was showing, and a preview of the scene.
    void statusPageShowsScreensLogsFindingsAndPreview() {
        auto server = start();
        const auto& findings = server->findings();
        QCOMPARE(findings.size(), size_t(2));
        QCOMPARE(findings[0].toText("scene.json"),
                 QString("scene.json:2:62: components[0].font_sise: unknown field \"font_sise\"; did you "
                         "mean \"font_size\"?"));
        QCOMPARE(findings[1].message, QString("media id \"gone.png\" is not in the media list"));

        FakeScreen screen;
        QVERIFY(screen.connect(net, server->baseUrl()));
        QTRY_COMPARE(screen.configs(), 1);
        screen.socket.sendTextMessage(
            R"({"type": "log", "level": "error", "message": "image media missing: gone.png"})");
        QTRY_COMPARE(int(server->logs().size()), 1);
        QCOMPARE(server->logs()[0].version, 1);

        const Fetched page = fetch(net, QUrl(server->baseUrl() + "/"));
        QCOMPARE(page.status, 200);
        QVERIFY(page.type.startsWith("text/html"));
        QVERIFY(page.body.contains("Scene version 1"));
        QVERIFY(page.body.contains("image media missing: gone.png"));
        QVERIFY(page.body.contains("font_sise"));
        QVERIFY(page.body.contains("&quot;client&quot;:&quot;1.2.2&quot;")); // the hello, escaped

        const QJsonObject status =
            QJsonDocument::fromJson(fetch(net, QUrl(server->baseUrl() + "/status.json")).body).object();
        QCOMPARE(status["screens"].toArray().size(), 1);
        QCOMPARE(status["screens"][0]["hello"]["code"].toString(), QString("DEMO0001"));
        QCOMPARE(status["logs"][0]["version"].toInt(), 1);
        QCOMPARE(status["findings"].toArray().size(), 2);

        // The preview is empty until rendering is done, which takes place after start() has
        // returned, hence the long limit.
        QTRY_VERIFY_WITH_TIMEOUT(!server->preview().isEmpty(), 60000);
        const Fetched png = fetch(net, QUrl(server->baseUrl() + "/preview.png"));
        QCOMPARE(png.status, 200);
        QCOMPARE(png.type, QByteArray("image/png"));
        const QImage preview = QImage::fromData(png.body, "PNG");
        QCOMPARE(preview.size(), QSize(320, 180));
        // The point lies near the lower right corner of the 320 x 180 picture. Qt::darkGreen is
        // (0, 128, 0), so 128 > 0 + 40 holds with room for colour shifts, while a black, grey or
        // white frame has equal channels and fails.
        QVERIFY(qGreen(preview.pixel(300, 170)) > qRed(preview.pixel(300, 170)) + 40); // the green wall
    }

    // An edited picture (same name, new content) is pushed again; commands say what they did;
    // a broken scene file keeps the previous scene until it is repaired.
    void editsAndCommands() {
        auto server = start();
        FakeScreen screen;
        QVERIFY(screen.connect(net, server->baseUrl()));
        QTRY_COMPARE(screen.configs(), 1);
        // The name wall.png stays the same through the edit, so the hash is what shows that the
        // content is new.
        const QString hash = screen.received.back()["media"][0]["hash"].toString();

        // No reloadScene() follows: the server has to notice the changed picture by itself within
        // the 5 s allowed below.
        writePicture(dir.filePath("media/wall.png"), Qt::darkBlue);
        QTRY_COMPARE_WITH_TIMEOUT(screen.configs(), 2, 5000);
        QVERIFY(screen.received.back()["media"][0]["hash"].toString() != hash);
        QCOMPARE(server->version(), 2);

        // A reload leaves the version alone, while a push raises it from 2 to 3 even though
        // nothing in the folder changed.
        QCOMPARE(server->command("reload"), QString("reload: 1 screen"));
        QCOMPARE(server->command("push"), QString("push: version 3 to 1 screen"));
        QCOMPARE(server->command("help"), QString("commands: reload, kick [reason], push"));
        // command() returns its summary at once, but the message crosses the socket later, so its
        // arrival has to be waited for.
        QTRY_VERIFY(std::any_of(screen.received.begin(), screen.received.end(),
                                [](const QJsonObject& m) { return m["action"] == "reload"; }));

        // The comma before the closing brace makes this invalid JSON. The version must stay at 3,
        // because a scene that cannot be read replaces nothing.
        writeFile(dir.filePath("scene.json"), "{\"components\": [\n  {\"type\": \"text\",}]}");
        server->reloadScene();
        QVERIFY(!server->status()["scene_ok"].toBool());
        QCOMPARE(server->version(), 3);
        writeFile(dir.filePath("scene.json"), R"({"components": []})");
        server->reloadScene();
        QVERIFY(server->status()["scene_ok"].toBool());
        // The full count is 1 at the start, 2 for the edited picture, 3 for the push, none for the
        // broken file and 4 for the repaired one.
        QCOMPARE(server->version(), 4);
        QVERIFY(server->findings().empty());
    }

    // With a rejoin pause, kick drops the session and refuses logins for a while.
    void kickWithRejoinDropsAndRefusesForAWhile() {
        auto server = start(30);
        FakeScreen screen;
        QVERIFY(screen.connect(net, server->baseUrl()));
        // The kick reports how many screens it dropped, so the session must be counted before the
        // command is given.
        QTRY_COMPARE(server->sessions(), 1);
        QCOMPARE(
            server->command("kick"),
            QString("kick: 1 screen dropped; logins refused for 30 s, then the player reconnects by itself"));
        QTRY_COMPARE(screen.socket.state(), QAbstractSocket::UnconnectedState);
        // With a pause set, the connection is simply closed: the screen gets no kick message,
        // unlike the server without a pause at the end of this test.
        QVERIFY(std::none_of(screen.received.begin(), screen.received.end(),
                             [](const QJsonObject& m) { return m["action"] == "kick"; }));
        const Fetched login = fetch(net, QUrl(server->baseUrl() + "/api/v1/screen/login"),
                                    R"({"code": "DEMO0001", "password": "demo"})");
        QCOMPARE(login.status, 503);
        // Nor does the token from before the kick open a session during the pause.
        QWebSocket again;
        // Becomes true on any text message, so even a session that opened briefly and was sent
        // something would be caught, not just one that stayed open.
        bool sent = false;
        connect(&again, &QWebSocket::textMessageReceived, [&] { sent = true; });
        again.open(QUrl(QString(server->baseUrl()).replace("http:", "ws:") +
                        "/ws?token=" + QUrl::toPercentEncoding(screen.token)));
        QTRY_VERIFY(again.state() == QAbstractSocket::UnconnectedState);
        QVERIFY(!sent);
        QCOMPARE(server->sessions(), 0);

        // The status page answers only requests addressed to it by a loopback name.
        QNetworkRequest foreign(QUrl(server->baseUrl() + "/status.json"));
        // Replaces the Host header Qt would derive from the URL. The request still goes to the
        // loopback address and only the name it claims is different.
        foreign.setRawHeader("Host", "attacker.example");
        QNetworkReply* reply = net.get(foreign);
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 403);
        reply->deleteLater();

        auto plain = start();
        FakeScreen other;
        QVERIFY(other.connect(net, plain->baseUrl()));
        // Words after the command become the reason, which the screen receives in the message
        // checked below.
        QCOMPARE(plain->command("kick maintenance"), QString("kick: 1 screen"));
        QTRY_VERIFY(std::any_of(other.received.begin(), other.received.end(), [](const QJsonObject& m) {
            return m["action"] == "kick" && m["reason"] == "maintenance";
        }));
    }

    // Bound to loopback, no route answers a request addressed to another name (a page in a
    // browser on this machine, reaching the server by a rebound name), whatever it asks.
    void foreignHostGetsNothing() {
        auto server = start();
        const quint16 port = quint16(QUrl(server->baseUrl()).port());
        // Sends the bytes over a plain TCP socket, so the Host header and the WebSocket upgrade go
        // out exactly as written, and returns only the status line. The text "no connection"
        // matches neither expected prefix, so a failed connection cannot pass as a refusal.
        auto statusOf = [&](const QByteArray& request) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            // Blocking is fine here, as the system completes a connection to a listening port
            // before the server accepts it. Reading the answer is different: the server needs the
            // event loop, hence qWaitFor below.
            if (!s.waitForConnected(5000))
                return QByteArray("no connection");
            s.write(request);
            QByteArray answer;
            (void)QTest::qWaitFor(
                [&] {
                    // The status line may come in pieces, so the bytes are collected until the
                    // first line end or until the connection closes.
                    answer += s.readAll();
                    return answer.contains("\r\n") || s.state() != QAbstractSocket::ConnectedState;
                },
                5000);
            return answer.left(answer.indexOf("\r\n"));
        };
        const QByteArray login = R"({"code": "DEMO0001", "password": "demo"})";
        // HOST in capitals is a placeholder, and every occurrence is replaced, so a request added
        // here must not contain it anywhere else.
        const QList<QByteArray> requests = {
            "POST /api/v1/screen/login HTTP/1.1\r\nHost: HOST\r\nContent-Type: application/json\r\n"
            "Content-Length: " +
                QByteArray::number(login.size()) + "\r\n\r\n" + login,
            "GET /media/wall.png HTTP/1.1\r\nHost: HOST\r\n\r\n",
            "GET /ws HTTP/1.1\r\nHost: HOST\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
            "GET /status.json HTTP/1.1\r\nHost: HOST\r\n\r\n",
            "GET / HTTP/1.1\r\nHost: HOST\r\n\r\n",
            "POST /admin/reload HTTP/1.1\r\nHost: HOST\r\nContent-Length: 0\r\n\r\n",
        };
        for (QByteArray request : requests) {
            const QByteArray target = request.left(request.indexOf(" HTTP"));
            // Works on a copy, because replace() changes the array in place and the placeholder is
            // needed again for the foreign name. This first run is the control: the request
            // succeeds under the loopback name, with 101 for the upgrade, so the 403 afterwards
            // can only come from the name.
            const QByteArray here =
                statusOf(QByteArray(request).replace("HOST", "127.0.0.1:" + QByteArray::number(port)));
            QVERIFY2(here.startsWith("HTTP/1.1 2") || here.startsWith("HTTP/1.1 101"), target + ": " + here);
            const QByteArray foreign =
                statusOf(request.replace("HOST", "rebound.example:" + QByteArray::number(port)));
            QVERIFY2(foreign.startsWith("HTTP/1.1 403"), target + ": " + foreign);
        }
    }

    // What a screen sends reaches the terminal escaped: no control sequence of its own.
    void screenLogsArePrintedEscaped() {
        start().reset(); // the scene folder
        QProcess server;
        // Port 0 lets the system pick a free port, so the real address has to be read from the
        // program's own output.
        server.start(PANOPLY_DEVSERVER, {"--scene", dir.path(), "--port", "0"});
        QVERIFY(server.waitForStarted());
        // A failing QVERIFY returns from the function at once; the guard still ends the process on
        // that path.
        const auto stop = qScopeGuard([&] {
            server.kill();
            server.waitForFinished();
        });
        QByteArray err;
        const QRegularExpression serving("at (http://\\S+) \\(screen");
        QVERIFY(QTest::qWaitFor(
            [&] {
                err += server.readAllStandardError();
                return serving.match(QString::fromUtf8(err)).hasMatch();
            },
            10000));
        FakeScreen screen;
        QVERIFY(screen.connect(net, serving.match(QString::fromUtf8(err)).captured(1)));
        screen.socket.sendTextMessage(
            R"({"type": "log", "level": "error", "message": "clear \u001b[2J\u001b]0;owned\u0007 next\nline"})");
        QVERIFY(QTest::qWaitFor(
            [&] {
                err += server.readAllStandardError();
                return err.contains("clear ");
            },
            10000));
        QVERIFY2(!err.contains('\x1b') && !err.contains('\x07'), err.constData());
        QVERIFY2(err.contains("clear \\u001b[2J"), err.constData());
        // A real line break would let a screen's message begin a new line of its own in the
        // terminal.
        QVERIFY2(!err.contains("next\nline"), err.constData());
    }
};

// An application without a GUI is enough: QImage needs no window system, and previews are drawn by
// the tool named in the options.
QTEST_GUILESS_MAIN(DevServerTest)
#include "test_devserver.moc"
