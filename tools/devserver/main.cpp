// panoply-devserver: serves a scene folder to Panoply players for development and tests.

#include "DevServer.h"
#include "ReleaseServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

#ifndef _WIN32
namespace {
// SIGINT and SIGTERM end the event loop, so that what the server made (its previews' folder)
// goes with it.
int stopPipe[2] = {-1, -1};
// Runs in signal context, where write() is allowed and Qt calls are not: it leaves one byte in the
// pipe, and the notifier in main() turns that into an ordinary quit().
void onStop(int) {
    const char c = 1;
    (void)!::write(stopPipe[1], &c, 1);
}
} // namespace
#endif

// Options are checked first, then the server listens, then the optional release endpoint, and then
// the event loop runs. Exit status 2 means a bad argument, 1 an endpoint that could not start.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
#ifndef _WIN32
    // Without a pipe the handlers are not installed and both signals keep their default action. A
    // signal that comes before the event loop runs is not lost: its byte waits in the pipe.
    if (::pipe(stopPipe) == 0) {
        std::signal(SIGINT, onStop);
        std::signal(SIGTERM, onStop);
    }
    QSocketNotifier stop(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
#endif
    QCoreApplication::setApplicationName(QStringLiteral("panoply-devserver"));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Development content server for Panoply: screen login, the session WebSocket, and the media\n"
        "of a scene folder (scene.json and a media/ folder), pushed again whenever they change.\n"
        "Each scene is checked as it is served; http://HOST:PORT/ shows the screens, their logs,\n"
        "the findings and a preview (from this machine only).\n"
        "Commands on standard input: reload, kick [reason], push."));
    p.addHelpOption();
    QCommandLineOption folder({"s", "scene"}, "Scene folder (scene.json and media/).", "folder");
    QCommandLineOption host("host", "Address to listen on (default 127.0.0.1).", "address", "127.0.0.1");
    QCommandLineOption port("port", "Port to listen on (default 8686; 0 picks a free one).", "port", "8686");
    QCommandLineOption code("code", "Screen ID accepted at login (default DEMO0001).", "code", "DEMO0001");
    QCommandLineOption password("password", "Screen password accepted at login (default demo).", "password",
                                "demo");
    QCommandLineOption ping("ping", "Seconds between pings (default 20).", "seconds", "20");
    QCommandLineOption render("render",
                              "panoply-render for the status page's preview (default: the one built or "
                              "installed with this server; \"none\": no preview).",
                              "path");
    QCommandLineOption rejoin("kick-rejoin",
                              "With a value above 0, kick drops the sessions instead of sending the kick "
                              "command and refuses logins for that many seconds; the player then reconnects "
                              "by itself (for a headless demo, where nobody can press the notice's button).",
                              "seconds", "0");
    QCommandLineOption releases(
        "releases",
        "Also serve this release folder (latest.json and installers, as "
        "scripts/release writes them) over HTTPS at /panoply/, as an update endpoint.",
        "folder");
    QCommandLineOption releasePort("release-port", "Port of the release endpoint (default 8687).", "port",
                                   "8687");
    QCommandLineOption tlsCert("tls-cert", "PEM certificate of the release endpoint.", "file");
    QCommandLineOption tlsKey("tls-key", "PEM private key of the release endpoint.", "file");
    p.addOptions(
        {folder, host, port, code, password, ping, render, rejoin, releases, releasePort, tlsCert, tlsKey});
    // Ends the process itself on --help and on an unknown option, so the code below sees a command
    // line that parsed.
    p.process(app);

    panoply::devserver::Options o;
    o.sceneFolder = QDir(p.value(folder)).absolutePath();
    // isSet() is needed because QDir takes an empty path as the current folder: started without
    // --scene in a folder that holds scene.json, the program would serve that one.
    if (!p.isSet(folder) || !QDir(o.sceneFolder).exists("scene.json")) {
        std::fprintf(stderr, "panoply-devserver: --scene must name a folder holding scene.json\n");
        return 2;
    }
    // Takes a literal IPv4 or IPv6 address; a name such as "localhost" is refused, as nothing is
    // looked up.
    if (!o.address.setAddress(p.value(host))) {
        std::fprintf(stderr, "panoply-devserver: --host is not an address: %s\n", qPrintable(p.value(host)));
        return 2;
    }
    bool ok = false;
    const uint portValue = p.value(port).toUInt(&ok);
    const double pingSeconds = p.value(ping).toDouble();
    // `ok` speaks for the port alone. A ping that is not a number reads as 0 and fails the last
    // test, which is a negation so that NaN fails too. The port is tested before it is narrowed to
    // 16 bits, where 65536 would become 0 and pick a free port.
    if (!ok || portValue > 65535 || !(pingSeconds > 0)) {
        std::fprintf(stderr, "panoply-devserver: bad --port or --ping\n");
        return 2;
    }
    o.port = quint16(portValue);
    o.code = p.value(code);
    o.password = p.value(password);
    // Fractions of a second count: 2.5 becomes 2500.
    o.pingIntervalMs = int(pingSeconds * 1000);
    o.kickRejoinSeconds = p.value(rejoin).toInt();
    o.shotAfterPushMs = panoply::devserver::DevServer::kShotAfterPushMs;
    if (p.value(render) != QLatin1String("none")) {
        // A path given by the user is taken as it is. Without one, this executable's folder is
        // tried, then the render folder next to it, then PATH; if none has the tool, renderTool
        // stays empty.
        o.renderTool = p.value(render);
        if (o.renderTool.isEmpty()) {
            const QString here = QCoreApplication::applicationDirPath();
            for (const QString& candidate : {here + "/panoply-render", here + "/../render/panoply-render"})
                if (QFileInfo(candidate).isExecutable()) {
                    o.renderTool = QFileInfo(candidate).canonicalFilePath();
                    break;
                }
        }
        if (o.renderTool.isEmpty())
            o.renderTool = QStandardPaths::findExecutable("panoply-render");
    }

    panoply::devserver::DevServer server(o);
    if (!server.listen()) {
        std::fprintf(stderr, "panoply-devserver: cannot listen on %s:%u\n", qPrintable(p.value(host)),
                     portValue);
        return 1;
    }
    // Printed after listen(), because with --port 0 the system picks the port only then.
    std::fprintf(stderr, "[devserver] serving %s at %s (screen %s); status page %s/\n",
                 qPrintable(o.sceneFolder), qPrintable(server.baseUrl()), qPrintable(o.code),
                 qPrintable(server.baseUrl()));

    // Declared outside the block so that the endpoint lives until the event loop ends.
    std::unique_ptr<panoply::devserver::ReleaseServer> releaseServer;
    if (p.isSet(releases)) {
        panoply::devserver::ReleaseOptions r;
        r.folder = QDir(p.value(releases)).absolutePath();
        r.certificateFile = p.value(tlsCert);
        r.keyFile = p.value(tlsKey);
        r.address = o.address;
        const uint releasePortValue = p.value(releasePort).toUInt(&ok);
        if (!ok || releasePortValue > 65535 || !QFileInfo(r.folder).isDir()) {
            std::fprintf(stderr, "panoply-devserver: --releases must name a folder, --release-port a port\n");
            return 2;
        }
        r.port = quint16(releasePortValue);
        releaseServer = std::make_unique<panoply::devserver::ReleaseServer>(r);
        QString error;
        if (!releaseServer->listen(&error)) {
            std::fprintf(stderr, "panoply-devserver: release endpoint: %s\n", qPrintable(error));
            return 1;
        }
        std::fprintf(stderr, "[devserver] releases from %s at %s\n", qPrintable(r.folder),
                     qPrintable(releaseServer->endpoint()));
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[512];
        // The notifier fires when input is ready, so this takes what is there, up to 511 bytes,
        // without waiting. The length is passed on with the buffer, so no terminator is written.
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf - 1);
        // At end of file the descriptor stays readable, so a notifier left enabled would fire
        // without pause, for example when started with input from /dev/null.
        if (n <= 0) {
            input.setEnabled(false); // standard input closed: keep serving
            return;
        }
        // One read can hold several commands: "reload" and "push" on two lines run in that order,
        // and the empty piece after the last newline is dropped.
        for (const QString& line : QString::fromUtf8(buf, int(n)).split('\n', Qt::SkipEmptyParts))
            if (!line.trimmed().isEmpty())
                std::fprintf(stderr, "[devserver] %s\n", qPrintable(server.command(line)));
    });
    return app.exec();
}
