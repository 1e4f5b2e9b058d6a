// A fleet of screens against one server that restarts, in one process: SCREENS sessions of the
// player's own session, login and download code (each with its own back-off on real timers),
// against a loopback server. The server goes away for OUTAGE seconds (every session dropped,
// connections refused), comes back, and is then pushed a new configuration for all at once.
// Prints the largest share of the fleet's logins and upgrades in any 250 ms after the return, the
// time until the whole fleet is online, the server's peak of open connections, and, for the
// screens that download (the first DOWNLOADERS, each with a cache of its own), the requests and
// bytes one push costs a screen: a first push of three media, then a second that changes one.
//
//   panoply-bench-fleet [SCREENS] [OUTAGE_SECONDS] [--lockstep] [--busy SECONDS]
//   panoply-bench-fleet --serve PORT
//   panoply-bench-fleet --status SCREENS SECONDS
//
// --lockstep: every wait is its band's longest (the back-off without its spread), as before.
// --busy: for its first SECONDS back the server answers every login 429 with Retry-After
// SECONDS; the logins' largest share is then what the screens do with the time they were told.
// --status: what SCREENS steady screens send their server in SECONDS, per minute: each with the
// player's status report (its host's part a fixed, real-sized one) and a ping from the server
// every 30 s; messages and bytes by type, counted from when all are online.
// --serve: only the server, for real players (bench/fleet_players.py): it prints "login MS",
// "upgrade MS" and "open N" (sessions held) lines, MS on the wall clock.

#include "DownloadRun.h"
#include "LocalServices.h"
#include "MediaCache.h"
#include "MediaFiles.h"
#include "ScreenSocket.h"
#include "ServerApi.h"
#include "StatusReport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <map>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace panoply;

namespace {

class LockstepTimers : public RealTimers {
public:
    double spread() override { return 1.0; }
};

struct Server : QTcpServer {
    QWebSocketServer ws{"fleet", QWebSocketServer::NonSecureMode};
    std::vector<QWebSocket*> sessions;
    QElapsedTimer* clock = nullptr;
    std::vector<qint64> logins, upgrades; // ms on the clock
    bool tell = false;                    // --serve: each one printed
    qint64 busyUntil = -1;                // on the clock: logins before it are told to wait
    int retryAfterS = 0;
    int refused = 0;
    int open = 0, peak = 0;
    qint64 mediaRequests = 0, mediaBytes = 0;
    QByteArray media = QByteArray(64 * 1024, 'm');

    Server() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                peak = std::max(peak, ++open);
                connect(s, &QTcpSocket::disconnected, this, [this] { --open; });
                connect(s, &QTcpSocket::readyRead, s, [this, s] { onRequest(s); });
            }
        });
        connect(&ws, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* w = ws.nextPendingConnection()) {
                sessions.push_back(w);
                if (tell)
                    std::printf("open %zu\n", sessions.size());
                connect(w, &QWebSocket::disconnected, this, [this, w] {
                    std::erase(sessions, w);
                    w->deleteLater();
                    if (tell)
                        std::printf("open %zu\n", sessions.size());
                });
            }
        });
    }
    void onRequest(QTcpSocket* s) {
        const QByteArray head = s->peek(4096);
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        if (head.startsWith("GET /ws")) {
            upgrades.push_back(clock->elapsed());
            if (tell)
                std::printf("upgrade %lld\n", QDateTime::currentMSecsSinceEpoch());
            disconnect(s, &QTcpSocket::readyRead, nullptr, nullptr);
            ws.handleConnection(s);
            return;
        }
        if (head.startsWith("POST /api/v1/screen/login")) {
            const qsizetype at = head.indexOf("Content-Length: ");
            const int length = at < 0 ? 0 : head.mid(at + 16, 12).split('\r').value(0).toInt();
            if (s->bytesAvailable() < end + 4 + length)
                return;
            s->readAll();
            if (clock->elapsed() < busyUntil) {
                ++refused;
                s->write("HTTP/1.1 429 Too Many Requests\r\nRetry-After: " + QByteArray::number(retryAfterS) +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                s->disconnectFromHost();
                return;
            }
            logins.push_back(clock->elapsed());
            if (tell)
                std::printf("login %lld\n", QDateTime::currentMSecsSinceEpoch());
            const QByteArray body = R"({"code":0,"data":{"screen_token":"fresh"}})";
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            s->disconnectFromHost();
            return;
        }
        s->readAll(); // a medium
        ++mediaRequests;
        mediaBytes += media.size();
        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                 QByteArray::number(media.size()) + "\r\nConnection: close\r\n\r\n" + media);
        s->disconnectFromHost();
    }
    void drop() {
        close();
        for (QWebSocket* w : std::vector<QWebSocket*>(sessions))
            w->abort();
    }
};

// The largest number of `times` within any `window` ms at or after `from`.
int densest(std::vector<qint64> times, qint64 from, qint64 window) {
    std::erase_if(times, [from](qint64 t) { return t < from; });
    std::sort(times.begin(), times.end());
    int best = 0;
    for (size_t i = 0, j = 0; j < times.size(); ++j) {
        while (times[j] - times[i] >= window)
            ++i;
        best = std::max(best, int(j - i + 1));
    }
    return best;
}

struct Screen {
    std::shared_ptr<ScreenConfig> record;
    std::unique_ptr<ScreenSocket> socket;
    ConnState state = ConnState::Offline;
    // A downloader's own cache.
    std::unique_ptr<host::LocalHost> host;
    std::unique_ptr<MediaFiles> files;
    std::unique_ptr<MediaCache> cache;
};

// The host's part of a status, as a real screen's (the size of one seen from a real run).
struct FixedHostStatus : HostStatus {
    Timers* timers = nullptr;
    QJsonObject program() override {
        return QJsonObject{
            {"version", "1.2.2"},
            {"platform", QJsonObject{{"os", "windows"}, {"version", "10"}, {"name", "Windows 10 Version 22H2"}}},
            {"started_at", "2027-01-04T09:00:00+08:00"},
            {"uptime_s", 86400},
            {"restarts", QJsonObject{{"player_starts", 3}, {"last_end", "hang or failure"}}},
            {"graphics", QJsonObject{{"api", "Direct3D 11"},
                                     {"adapter", "Intel(R) UHD Graphics 620"},
                                     {"driver", "31.0.101.2115"}}}};
    }
    void resources(std::function<void(QJsonObject)> done) override {
        timers->start(0, [done] {
            done(QJsonObject{{"memory_bytes", 118000000.0},
                             {"cpu_percent", 1.4},
                             {"cache_bytes", 734003200.0},
                             {"disk_free_bytes", 51539607552.0}});
        });
    }
    void logLines(const QDateTime&, int, std::function<void(LogLines)> done) override { done({}); }
};

int statusTraffic(int count, int seconds) {
    QTemporaryDir work;
    RealTimers timers;
    host::NetworkHttpService http(work.filePath("state"));
    ServerApi api(&http, &timers);
    QElapsedTimer clock;
    clock.start();
    Server server;
    server.clock = &clock;
    if (!server.listen(QHostAddress::LocalHost)) {
        std::printf("cannot listen\n");
        return 1;
    }
    std::map<QString, std::pair<qint64, qint64>> got; // type: messages, bytes
    bool counting = false;
    QObject::connect(&server.ws, &QWebSocketServer::newConnection, &server, [&] {
        QWebSocket* w = server.sessions.back();
        QObject::connect(w, &QWebSocket::textMessageReceived, w, [&](const QString& text) {
            if (!counting)
                return;
            const QString type = QJsonDocument::fromJson(text.toUtf8()).object().value("type").toString();
            got[type].first += 1;
            got[type].second += text.toUtf8().size();
        });
    });
    FixedHostStatus host;
    host.timers = &timers;
    struct Steady {
        std::shared_ptr<ScreenConfig> record;
        std::unique_ptr<StatusReport> report;
        std::unique_ptr<ScreenSocket> socket;
    };
    std::vector<std::unique_ptr<Steady>> screens;
    int online = 0;
    for (int i = 0; i < count; ++i) {
        auto s = std::make_unique<Steady>();
        Steady* screen = s.get();
        s->record = std::make_shared<ScreenConfig>(ScreenConfig{
            {"127.0.0.1", server.serverPort(), false}, QString("F%1").arg(i, 7, 10, QChar('0')), "pw", "fresh"});
        s->report = std::make_unique<StatusReport>(StatusReport::Parts{
            &timers, &host, [screen](const QByteArray& json) { screen->socket->send(json); },
            [] {
                return QJsonObject{
                    {"showing", QJsonObject{{"version", 41}, {"entry", "lunch"}, {"since", "2027-01-05T11:00:00+08:00"},
                                            {"next", QJsonObject{{"at", "2027-01-05T14:30:00+08:00"}, {"entry", QJsonValue::Null}}}}},
                    {"display", QJsonObject{{"width", 1920}, {"height", 1080}, {"dpr", 1}, {"on", true}, {"screen", "DISPLAY1"}}},
                    {"clock", QJsonObject{{"offset_ms", 0}, {"trusted", true}}}};
            },
            {}});
        ScreenSocketOptions o;
        o.code = s->record->code;
        o.pacing = std::make_shared<LoginPacing>();
        o.getUrl = makeSessionUrlProvider(s->record, nullptr, &api, {}, o.pacing);
        o.timers = &timers;
        o.onStateChange = [&online, screen, &timers](ConnState st) {
            if (st == ConnState::Online) {
                ++online;
                timers.start(0, [screen] { screen->report->online(); });
            }
        };
        s->socket = std::make_unique<ScreenSocket>(std::move(o));
        screens.push_back(std::move(s));
    }
    for (auto& s : screens)
        s->socket->start();
    {
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (online >= count)
                loop.quit();
        });
        check.start(100);
        loop.exec();
    }
    std::printf("%d screens online after %.1f s; counting for %d s\n", count, clock.elapsed() / 1000.0, seconds);
    QTimer ping;
    QObject::connect(&ping, &QTimer::timeout, &server, [&] {
        for (QWebSocket* w : server.sessions)
            w->sendTextMessage(QStringLiteral("{\"type\":\"ping\"}"));
    });
    ping.start(30000);
    counting = true;
    QElapsedTimer span;
    span.start();
    {
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    counting = false;
    const double minutes = span.elapsed() / 60000.0;
    qint64 messages = 0, bytes = 0;
    for (const auto& [type, n] : got) {
        std::printf("  %-8s %9.0f messages %11.0f bytes per minute (%.0f bytes each)\n", qPrintable(type),
                    n.first / minutes, n.second / minutes, n.first ? double(n.second) / n.first : 0.0);
        messages += n.first;
        bytes += n.second;
    }
    std::printf("  all      %9.0f messages %11.0f bytes per minute; %.1f messages and %.0f bytes a screen\n",
                messages / minutes, bytes / minutes, messages / minutes / count, bytes / minutes / count);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int count = 500, outageS = 6, busyS = 0;
    bool lockstep = false;
    if (argc > 3 && std::strcmp(argv[1], "--status") == 0)
        return statusTraffic(QString::fromLocal8Bit(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]).toInt());
    if (argc > 2 && std::strcmp(argv[1], "--serve") == 0) {
        QElapsedTimer since;
        since.start();
        Server alone;
        alone.clock = &since;
        alone.tell = true;
        if (!alone.listen(QHostAddress::LocalHost, quint16(QString::fromLocal8Bit(argv[2]).toInt()))) {
            std::printf("cannot listen\n");
            return 1;
        }
        std::printf("listening\n");
        return app.exec();
    }
    for (int i = 1, n = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lockstep") == 0)
            lockstep = true;
        else if (std::strcmp(argv[i], "--busy") == 0 && i + 1 < argc)
            busyS = QString::fromLocal8Bit(argv[++i]).toInt();
        else if (n++ == 0)
            count = QString::fromLocal8Bit(argv[i]).toInt();
        else
            outageS = QString::fromLocal8Bit(argv[i]).toInt();
    }
    const int downloaders = std::min(count, 20);
    QTemporaryDir work;
    std::unique_ptr<RealTimers> timers = lockstep ? std::make_unique<LockstepTimers>() : std::make_unique<RealTimers>();
    host::NetworkHttpService http(work.filePath("state"));
    ServerApi api(&http, timers.get());
    QElapsedTimer clock;
    clock.start();
    Server server;
    server.clock = &clock;
    if (!server.listen(QHostAddress::LocalHost)) {
        std::printf("cannot listen\n");
        return 1;
    }
    const quint16 port = server.serverPort();

    std::vector<std::unique_ptr<Screen>> screens;
    int online = 0;
    qint64 allOnlineAt = -1, returnedAt = -1;
    std::function<void()> allOnline;
    for (int i = 0; i < count; ++i) {
        auto s = std::make_unique<Screen>();
        Screen* screen = s.get();
        s->record = std::make_shared<ScreenConfig>(
            ScreenConfig{{"127.0.0.1", port, false}, QString("F%1").arg(i, 7, 10, QChar('0')), "pw", "fresh"});
        ScreenSocketOptions o;
        o.code = s->record->code;
        o.pacing = std::make_shared<LoginPacing>();
        // The token the server gives is the one held: the login stores nothing.
        o.getUrl = makeSessionUrlProvider(s->record, nullptr, &api, {}, o.pacing);
        o.timers = timers.get();
        o.onStateChange = [&, screen](ConnState st) {
            if (st == ConnState::Online && screen->state != ConnState::Online)
                ++online;
            else if (st != ConnState::Online && screen->state == ConnState::Online)
                --online;
            screen->state = st;
            if (online == count && allOnline)
                allOnline();
        };
        if (i < downloaders) {
            s->host = std::make_unique<host::LocalHost>(work.filePath(QString("app%1").arg(i)),
                                                        work.filePath(QString("state%1").arg(i)));
            s->files = std::make_unique<MediaFiles>(&s->host->files, &s->host->paths, &s->host->mediaUrls);
            s->cache = std::make_unique<MediaCache>(s->files.get(), &s->host->http, timers.get());
            o.onConfig = [screen, t = timers.get()](const QJsonObject& m) {
                downloadMedia(screen->cache.get(), MediaItem::listFrom(m.value("media").toArray()),
                              AbortToken::make(), nullptr, t, [](const QString&) {}, [](bool) {});
            };
        }
        s->socket = std::make_unique<ScreenSocket>(std::move(o));
        screens.push_back(std::move(s));
    }
    std::printf("%d screens (%s), outage %d s", count, lockstep ? "lockstep back-off" : "spread back-off", outageS);
    if (busyS > 0)
        std::printf(", then busy for %d s (429, Retry-After: %d)", busyS, busyS);
    std::printf("\n");
    auto pushAll = [&](const QJsonArray& media) {
        const QJsonObject msg{{"type", "config.full"},
                              {"version", 1},
                              {"data", QJsonObject{{"components", QJsonArray{}}}},
                              {"media", media}};
        const QString text = QString::fromUtf8(QJsonDocument(msg).toJson(QJsonDocument::Compact));
        for (QWebSocket* w : server.sessions)
            w->sendTextMessage(text);
    };
    auto item = [port](int id, const char* hash) {
        return QJsonObject{{"id", id},
                           {"hash", hash},
                           {"url", QString("http://127.0.0.1:%1/media/%2").arg(port).arg(hash)},
                           {"size", 64 * 1024}};
    };
    auto afterPushes = [&] {
        // Downloads run one medium at a time: wait until the server has seen them settle.
        auto last = std::make_shared<qint64>(-1);
        auto settle = new QTimer(&app);
        settle->start(500);
        QObject::connect(settle, &QTimer::timeout, &app, [&, last, settle] {
            if (*last != server.mediaRequests) {
                *last = server.mediaRequests;
                return;
            }
            settle->stop();
            static int round = 0;
            const double per = double(server.mediaRequests) / downloaders;
            std::printf("push %d: %.2f requests and %.0f KiB per downloading screen (%d screens)\n", ++round, per,
                        double(server.mediaBytes) / downloaders / 1024, downloaders);
            server.mediaRequests = server.mediaBytes = 0;
            if (round == 1) {
                pushAll({item(1, "m1"), item(2, "m2"), item(4, "m4")}); // one medium changed
                *last = -1;
                settle->start(500);
            } else {
                app.quit();
            }
        });
    };
    // 0: starting, 1: out (the server away or just back), 2: measured.
    int phase = 0;
    allOnline = [&] {
        if (phase == 0) {
            phase = 1;
            std::printf("all online at %.2f s; the server goes away (%zu sessions dropped)\n",
                        double(clock.elapsed()) / 1000, server.sessions.size());
            server.drop();
            QTimer::singleShot(outageS * 1000, &app, [&] {
                returnedAt = clock.elapsed();
                if (busyS > 0) {
                    server.busyUntil = returnedAt + busyS * 1000;
                    server.retryAfterS = busyS;
                }
                server.peak = server.open; // from the return on
                server.listen(QHostAddress::LocalHost, port);
            });
        } else if (phase == 1 && returnedAt >= 0) {
            phase = 2;
            allOnlineAt = clock.elapsed();
            const int logins = densest(server.logins, returnedAt, 250);
            const int upgrades = densest(server.upgrades, returnedAt, 250);
            std::printf("after the return: the whole fleet online in %.2f s\n", double(allOnlineAt - returnedAt) / 1000);
            std::printf("largest share in any 250 ms: logins %d (%.1f %%), upgrades %d (%.1f %%)\n", logins,
                        100.0 * logins / count, upgrades, 100.0 * upgrades / count);
            std::printf("server's peak of open connections after the return: %d\n", server.peak);
            if (busyS > 0)
                std::printf("logins told to wait %d s: %d\n", busyS, server.refused);
            QTimer::singleShot(0, &app, [&] {
                pushAll({item(1, "m1"), item(2, "m2"), item(3, "m3")});
                afterPushes();
            });
        }
    };
    for (auto& s : screens)
        s->socket->start();
    QTimer::singleShot(180000, &app, [&] {
        std::printf("did not finish: %d of %d online\n", online, count);
        app.exit(1);
    });
    const int rc = app.exec();
    screens.clear();
    return rc;
}
