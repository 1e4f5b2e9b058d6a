// Reconnection after an outage behind a reverse proxy: for OUTAGE seconds the proxy answers the
// login with 502 and the session's upgrade with 503 (as while its backend restarts), then lets
// both through. The session runs as in the player (login before every attempt, back-off on
// real timers); prints every attempt and the time from the end of the outage to "online".
//
//   panoply-bench-reconnect [OUTAGE_SECONDS]

#include "LocalServices.h"
#include "ScreenSocket.h"
#include "ServerApi.h"
#include "SettingsStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>

using namespace panoply;

namespace {

// One port takes both kinds of request and sorts them by path. The WebSocket server never listens
// itself; it is handed the sockets whose upgrade is let through.
class Proxy : public QTcpServer {
public:
    // Switched by a timer in main on the same thread as the handlers, so it needs no lock.
    bool down = true;
    int logins = 0, upgrades = 0;
    QWebSocketServer backend{"backend", QWebSocketServer::NonSecureMode};
    Proxy() {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                // Peeked, not read: the backend has to find the whole upgrade request still in the
                // socket. If the header is incomplete, nothing is consumed and the next readyRead
                // looks again.
                const QByteArray head = s->peek(4096);
                if (!head.contains("\r\n\r\n"))
                    return;
                if (head.startsWith("GET /ws")) {
                    ++upgrades;
                    if (down) {
                        // Takes the refused request out of the buffer; on a connection kept open
                        // it would otherwise be seen again in front of the next one.
                        s->readAll();
                        s->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
                        return; // kept open, as proxies do
                    }
                    // This handler must be off before the backend connects its own. Left on, it
                    // would take WebSocket frames for logins and read them away; removed
                    // afterwards, the second call would cut the backend's readyRead connection
                    // too.
                    disconnect(s, nullptr, this, nullptr);
                    disconnect(s, &QTcpSocket::readyRead, nullptr, nullptr);
                    backend.handleConnection(s);
                    return;
                }
                // Whatever doesn't start with GET /ws counts as a login.
                ++logins;
                s->readAll();
                const QByteArray body = R"({"code":0,"data":{"screen_token":"fresh"}})";
                s->write(
                    down ? QByteArray(
                               "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                         : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                s->disconnectFromHost();
            });
        });
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Text that is not a number gives 0, an outage that ends as soon as the event loop runs.
    const int outageMs = (argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 60) * 1000;
    QTemporaryDir work;
    host::LocalStoreService stores(work.filePath("app"));
    host::NetworkHttpService http(work.filePath("state"));
    RealTimers timers;
    ServerApi api(&http, &timers);
    SettingsStore store(stores.open("settings.json").value(), nullptr);
    Proxy proxy;
    // Takes accepted sessions off the backend's queue; they stay open and silent, which is enough
    // for this measurement.
    QObject::connect(&proxy.backend, &QWebSocketServer::newConnection, &app,
                     [&] { proxy.backend.nextPendingConnection(); });

    // Needs the proxy already listening, since its port is chosen at that moment.
    auto record = std::make_shared<ScreenConfig>(
        ScreenConfig{{"127.0.0.1", proxy.serverPort(), false}, "BENCH001", "pw", "old"});
    QElapsedTimer clock;
    clock.start();
    ScreenSocketOptions o;
    o.code = record->code;
    o.getUrl = makeSessionUrlProvider(record, &store, &api);
    o.onStateChange = [&](ConnState s) {
        std::printf("%8.2f s  %s\n", double(clock.elapsed()) / 1000, qPrintable(connStateName(s)));
        if (s == ConnState::Online) {
            // The clock starts with the outage, so with 60 s of outage, online at 63.2 s prints
            // 3.20.
            const double late = double(clock.elapsed() - outageMs) / 1000;
            std::printf(
                "online %.2f s after the outage ended (%d logins, %d upgrades answered 503 or passed)\n",
                late, proxy.logins, proxy.upgrades);
            app.quit();
        }
    };
    o.timers = &timers;
    ScreenSocket socket(o);
    QTimer::singleShot(outageMs, &app, [&] {
        proxy.down = false;
        std::printf("%8.2f s  outage over\n", double(clock.elapsed()) / 1000);
    });
    // The session starts once the settings are loaded, because its URL provider works with the
    // store.
    store.load([&] { socket.start(); });
    // Gives up two minutes after the outage ends, with exit status 1; reaching online quits with
    // 0.
    QTimer::singleShot(outageMs + 120000, &app, [&] {
        std::printf("never came back online\n");
        app.exit(1);
    });
    return app.exec();
}
