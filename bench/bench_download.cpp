// Downloads one URL into a media cache the way the player does (streamed to a temporary file,
// moved in when complete) and prints the time taken, the throughput and the process's peak
// resident memory. bench/download.sh serves a 1 GiB file on loopback and compares with curl.
//
//   panoply-bench-download URL SIZE_BYTES WORK_FOLDER

#include "LocalServices.h"
#include "MediaCache.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <sys/resource.h>

using namespace panoply;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: panoply-bench-download URL SIZE_BYTES WORK_FOLDER\n");
        return 2;
    }
    const QString url = QString::fromLocal8Bit(argv[1]);
    const double size = QString::fromLocal8Bit(argv[2]).toDouble();
    const QString work = QString::fromLocal8Bit(argv[3]);
    host::LocalHost host(work + "/app", work + "/state");
    MediaFiles files(&host.files, &host.paths, &host.mediaUrls);
    RealTimers timers;
    MediaCache cache(&files, &host.http, &timers);

    QElapsedTimer clock;
    clock.start();
    qint64 received = 0;
    int status = 1;
    cache.download({1, "bench", url, size}, {AbortToken::make(), [&](qint64 n) { received += n; }},
                   [&](Result<QString> r) {
                       if (r.ok()) {
                           status = 0;
                       } else {
                           std::fprintf(stderr, "download failed: %s\n", qPrintable(r.error()));
                       }
                       app.quit();
                   });
    app.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("panoply: %lld bytes in %.2f s = %.1f MiB/s, peak RSS %.1f MiB\n",
                static_cast<long long>(received), seconds, double(received) / 1048576 / seconds,
                double(usage.ru_maxrss) / 1024);
    return status;
}
