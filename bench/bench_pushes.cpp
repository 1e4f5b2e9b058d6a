// Memory across many pushed configurations, the way the controller handles them: each push
// aborts the run before it, downloads its medium from a loopback server into the cache and
// prunes what it no longer names; every tenth push overtakes a download still under way. Then a
// medium that always fails, retried through a simulated day of passes on a manual clock.
// Prints resident memory as it goes and the listeners left on the tokens.
//
//   panoply-bench-pushes [PUSHES]

#include "DownloadRun.h"
#include "LocalServices.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>

using namespace panoply;

namespace {

double residentMiB() {
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * 4096 / 1048576 : 0;
}

// 4 KiB for any path; "/missing" is a 404; "/slow/…" answers after 50 ms.
class Server : public QTcpServer {
public:
    Server() {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = nextPendingConnection();
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QTcpSocket::readyRead, s, [s] {
                const QByteArray req = s->readAll();
                const QByteArray target = req.split(' ').value(1);
                auto answer = [s, target] {
                    if (s->state() != QAbstractSocket::ConnectedState)
                        return;
                    const bool missing = target == "/missing";
                    const QByteArray body = missing ? QByteArray("no") : QByteArray(4096, 'p');
                    s->write(
                        (missing ? "HTTP/1.1 404 X\r\n" : "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n") +
                        QByteArray("Content-Length: ") + QByteArray::number(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
                    s->disconnectFromHost();
                };
                if (target.startsWith("/slow/"))
                    QTimer::singleShot(50, s, answer);
                else
                    answer();
            });
        });
    }
    QString url(const QString& path) const {
        return QString("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int pushes = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    QTemporaryDir work;
    host::LocalHost host(work.filePath("app"), work.filePath("state"));
    MediaFiles files(&host.files, &host.paths, &host.mediaUrls);
    RealTimers timers;
    MediaCache cache(&files, &host.http, &timers);
    Server server;

    std::printf("pushes with downloads\n%8s %10s %10s\n", "push", "RSS MiB", "seconds");
    QElapsedTimer clock;
    clock.start();
    AbortPtr current;
    std::weak_ptr<AbortToken> firstToken;
    int applied = 0, overtaken = 0;
    std::function<void(int)> push = [&](int n) {
        if (n > pushes) {
            app.quit();
            return;
        }
        if (current)
            current->abort();
        current = AbortToken::make();
        if (n == 1)
            firstToken = current;
        const bool overtake = n % 10 == 0;
        const std::vector<MediaItem> items = {
            {n, QString("h%1").arg(n), server.url(QString(overtake ? "/slow/%1.png" : "/%1.png").arg(n)),
             4096}};
        AbortPtr token = current;
        downloadMedia(&cache, items, token, nullptr, &timers, {}, [&, n, items](bool ok) {
            if (ok) {
                ++applied;
                cache.prune(items, [](int) {});
            } else {
                ++overtaken;
            }
            if (n % 1000 == 0)
                std::printf("%8d %10.1f %10.1f\n", n, residentMiB(), double(clock.elapsed()) / 1000);
            if (!ok)
                return; // the push that overtook it carries on
            QMetaObject::invokeMethod(
                &app, [&, n] { push(n + 1); }, Qt::QueuedConnection);
        });
        if (overtake) // the next configuration arrives while this one downloads
            QTimer::singleShot(10, &app, [&, n] { push(n + 1); });
    };
    push(1);
    app.exec();
    current.reset();
    std::printf("applied %d, overtaken %d; first token freed: %s\n", applied, overtaken,
                firstToken.expired() ? "yes" : "no");

    // A medium that never arrives, retried for a simulated day (passes 30 s apart).
    ManualTimers day;
    MediaCache failing(&files, &host.http, &day);
    auto token = AbortToken::make();
    int reports = 0;
    bool ended = false;
    downloadMedia(
        &failing, {{1, "never", server.url("/missing"), 1}}, token, nullptr, &day,
        [&](const QString&) { ++reports; }, [&](bool) { ended = true; });
    std::printf("\na failing medium over a simulated day\n%8s %10s %10s\n", "hours", "RSS MiB", "listeners");
    const qint64 dayMs = 24ll * 3600 * 1000;
    int lastHour = -1;
    while (day.now() < dayMs) {
        const int seen = reports;
        while (reports == seen)
            app.processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Between passes only the wait is pending.
        while (day.pending() != 1)
            app.processEvents(QEventLoop::AllEvents, 5);
        day.advance(day.nextDue());
        const int hour = int(day.now() / 3600000);
        if (hour % 4 == 0 && hour != lastHour) {
            lastHour = hour;
            std::printf("%8d %10.1f %10zu\n", hour, residentMiB(), token->listenerCount());
        }
    }
    token->abort();
    std::printf("passes %d, ended %s, token held only here: %s\n", reports, ended ? "yes" : "no",
                token.use_count() == 1 ? "yes" : "no");
    return 0;
}
