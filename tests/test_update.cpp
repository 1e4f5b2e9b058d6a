// The update rules: version order, release manifests and their platform entries, and minisign
// signatures made by the real minisign tool (both its prehashed and its legacy form).

#include "Install.h"
#include "Manifest.h"
#include "Minisign.h"
#include "PackageInstall.h"
#include "SemVer.h"
#include "TestTools.h"
#include "UpdateService.h"

#include <QHttpServer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace panoply;
using namespace panoply::update;

namespace {

// An unreadable or missing file gives the same empty bytes as an empty one. Callers don't test for
// this, so a lost file shows up later, as a failed comparison or a key or certificate that cannot
// be parsed.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A zip archive holding the named entries, as bytes.
QByteArray zipOf(const QString& path, const QList<QPair<QString, QByteArray>>& entries) {
    int error = 0;
    zip_t* z = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z)
        qFatal("cannot make a zip");
    for (const auto& [name, bytes] : entries) {
        // The last argument 0 leaves the buffer with the caller, and libzip reads it only in
        // zip_close. The bytes must therefore stay alive until then: `entries` outlives the call,
        // and the loop binds by reference, so no short-lived copy is handed over.
        zip_source_t* src = zip_source_buffer(z, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        if (zip_file_add(z, name.toUtf8().constData(), src, ZIP_FL_OVERWRITE) < 0)
            qFatal("cannot add to the zip");
    }
    // The archive is written to disk here, not by the additions above, so the file can be read
    // back only after this call has succeeded.
    if (zip_close(z) != 0)
        qFatal("cannot write the zip");
    return readFile(path);
}

// The tools the test starts are not ours: under the sanitizers they must not inherit the
// preloaded runtime (its leak check would fail them at exit).
QProcessEnvironment toolEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("LD_PRELOAD");
    return env;
}

// Runs minisign to its end. True needs a normal exit with code 0 within 30 seconds, so a tool that
// is not installed, crashes or hangs gives false in the same way as one that reports an error.
bool run(const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(toolEnvironment());
    p.start("minisign", args);
    // With its input closed, a minisign that asks for something reads end of file instead of
    // waiting for an answer until the time limit.
    p.closeWriteChannel();
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// An HTTPS host that answers every request in one scripted way, for what QHttpServer cannot
// send: a body cut off, one that never ends, one that stops, one far too large.
class RawHttpsServer : public QTcpServer {
public:
    // Cut promises 100000 body bytes, sends 17 and closes. Stall promises the same, sends 2 and
    // keeps the connection open. Huge states 1073741824 bytes (1 GiB) but sends 2, so a refusal
    // must come from the header. Endless states no length and goes on sending.
    enum class Mode { Cut, Endless, Stall, Huge };
    // Read when a request is answered, not when the connection opens, so a test can switch it
    // between two requests to the same server.
    Mode mode = Mode::Cut;
    // Counted when handed to the socket, so it runs somewhat ahead of what the client has
    // received. It adds up over all connections, and feed() stops at its bound, so a test that
    // measures a second endless answer sets it back to 0 first.
    qint64 sent = 0; // body bytes written
    // Goes up once a whole request header has arrived and been decrypted. An unchanged value means
    // no HTTPS request reached the point of being answered.
    int answered = 0;

    // Listening without a port number lets the system pick a free one, so url() is usable as soon
    // as the constructor returns and several servers can run side by side.
    RawHttpsServer(const QSslCertificate& cert, const QSslKey& key) : cert_(cert), key_(key) {
        if (!listen(QHostAddress::LocalHost))
            qFatal("cannot listen");
    }
    QString url(const char* path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(QLatin1String(path));
    }

protected:
    // Replaces the plain socket QTcpServer would make with a TLS one on the same descriptor. The
    // socket never enters the pending connection queue. It is a child of the server and lives
    // until the server goes.
    void incomingConnection(qintptr fd) override {
        auto* s = new QSslSocket(this);
        if (!s->setSocketDescriptor(fd)) {
            delete s;
            return;
        }
        // Certificate and key have to be in place before startServerEncryption below, because the
        // handshake presents them to the client.
        s->setLocalCertificate(cert_);
        s->setPrivateKey(key_);
        // A header can arrive in several pieces, so they are gathered here. The lambda holds the
        // shared pointer, which keeps the buffer alive as long as the connection to this socket's
        // signal exists.
        auto request = std::make_shared<QByteArray>();
        connect(s, &QSslSocket::readyRead, s, [this, s, request] {
            // Taken before the new bytes are added, so respond() runs once, at the piece that
            // completes the header. With "GET /x HTTP/1.1\r\n" first and the blank line second,
            // the second piece triggers it. Later bytes find `complete` true, so a second request
            // on the same connection gets no answer.
            const bool complete = request->contains("\r\n\r\n");
            *request += s->readAll();
            if (!complete && request->contains("\r\n\r\n"))
                respond(s);
        });
        s->startServerEncryption();
    }

private:
    void respond(QSslSocket* s) {
        ++answered;
        switch (mode) {
        case Mode::Cut:
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nMZ only the start");
            // Pushes the partial body out before the close, so that the client sees an answer that
            // began and then broke off, not a connection that gave nothing.
            s->flush();
            s->disconnectFromHost();
            break;
        case Mode::Stall:
            // No close and no further write follow: the client is left waiting for the other 99998
            // bytes, and only its own inactivity limit can end the request.
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nMZ");
            break;
        case Mode::Huge:
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\nMZ");
            break;
        case Mode::Endless:
            // No length, no end: fed whenever the socket has sent what it had, up to a bound
            // that only a client without a limit of its own would reach.
            s->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            connect(s, &QSslSocket::encryptedBytesWritten, s, [this, s] { feed(s); });
            feed(s);
            break;
        }
    }
    void feed(QSslSocket* s) {
        constexpr qint64 kChunk = 64 * 1024;
        // Tops the queue up while less than 256 KiB is waiting, counting both plain and encrypted
        // bytes, and then returns. This keeps the server's memory small and ties `sent` to the
        // client's reading: when the client stops, the queue stays full and `sent` stops growing.
        // The second condition ends it at 256 MiB.
        while (s->encryptedBytesToWrite() + s->bytesToWrite() < 4 * kChunk && sent < (qint64(256) << 20)) {
            s->write(QByteArray(kChunk, '{'));
            sent += kChunk;
        }
    }
    QSslCertificate cert_;
    QSslKey key_;
};

} // namespace

// QtTest runs initTestCase first and then the private slots, feeding a slot the rows of its
// `_data` partner. The helpers before them are not slots, so they are not run as tests. The tests
// share one temporary folder, one HTTPS server and the `answers` and `installer` fields, so key
// and file names differ from test to test and a changed field must be put back. QVERIFY and
// QCOMPARE merely return from the current function, which is why helpers that return a value stop
// the whole run with qFatal.
class UpdateTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // A loopback HTTPS update host with a certificate trusted by this test only.
    QHttpServer server;
    // Zero until initTestCase has started the server, so base() and everything built on it is
    // meaningful only inside the tests.
    quint16 port = 0;
    // Index 0 answers /a and index 1 answers /b, each as status and body. They are read at request
    // time, so setting the list just before a check is enough. A missing entry yields status 0
    // with no body, so a list of one suits only a first answer that settles the check.
    QList<QPair<int, QByteArray>> answers; // of /a/latest.json and /b/latest.json
    // With another value than 200 the installer route sends that status and an empty body,
    // whatever `installer` holds.
    int installerStatus = 200;
    QByteArray installer;

    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(port); }
    // A player at version 1.2.2 on windows, x86_64 and nsis, with two endpoints in the order they
    // are to be asked. The versions in the test rows are chosen around this 1.2.2.
    update::UpdateSettings settings(const QByteArray& key) const {
        return {{base() + "/a/latest.json", base() + "/b/latest.json"},
                key,
                "1.2.2",
                "windows",
                "x86_64",
                "nsis"};
    }
    // The three values go through one arg() call, which replaces them in a single pass, so a
    // percent sign inside one is not taken for a placeholder. Nothing is escaped for JSON, which
    // base64 signatures and plain versions do not need.
    QByteArray manifest(const char* version, const QByteArray& signature) const {
        return QStringLiteral(
                   R"j({"version": "%1", "pub_date": "2026-12-01T08:00:00Z", "url": "%2", "signature": "%3"})j")
            .arg(version, base() + "/installer.exe", QString::fromLatin1(signature))
            .toUtf8();
    }

    // A key pair without a password; its public key file as base64.
    QByteArray makeKey(const QString& name) {
        const QString pub = dir.filePath(name + ".pub"), sec = dir.filePath(name + ".key");
        // -W skips the password and -f overwrites an existing pair, so minisign has no question to
        // ask while its input is closed.
        if (!run({"-G", "-W", "-f", "-p", pub, "-s", sec}))
            qFatal("minisign -G failed");
        // The whole key file is encoded, comment line included, not only its key line. This is the
        // form that verifyMinisign and the update settings are given throughout the tests.
        return readFile(pub).toBase64();
    }
    // Signs `file`, prehashed unless `legacy`; the signature file as base64.
    QByteArray sign(const QString& key, const QString& file, bool legacy,
                    const QString& comment = "release 1.2.3") {
        // The signature always lands beside the file as `.minisig`, so signing a file again
        // replaces the earlier signature on disk. Tests that sign one file several times use the
        // returned bytes; tests that pass the path on must sign that file once.
        QStringList args{"-S", "-s",   dir.filePath(key + ".key"), "-m", file, "-x", file + ".minisig",
                         "-t", comment};
        if (legacy)
            args << "-l";
        if (!run(args))
            qFatal("minisign -S failed");
        return readFile(file + ".minisig").toBase64();
    }

private slots:
    void initTestCase() {
        const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
        QProcess openssl;
        openssl.setProcessEnvironment(toolEnvironment());
        // The certificate signs itself and is valid for 2 days. The subjectAltName entry is needed
        // because the test addresses name the host by IP. -nodes leaves the key unencrypted, so
        // QSslKey can read it without a passphrase.
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                       "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
        const QSslCertificate certificate(readFile(cert));
        // Extends the process-wide default, which Qt's network requests take up when given no
        // configuration of their own. It must happen before the first request, or the handshake
        // with the self-signed host would fail. The raw servers use the same certificate and
        // profit from it too.
        QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
        trust.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trust);
        server.sslSetup(certificate, QSslKey(readFile(key), QSsl::Rsa));
        // Any first path part other than "a" selects the second answer.
        server.route("/<arg>/latest.json", [this](const QString& which) {
            const auto& [status, body] = answers.value(which == "a" ? 0 : 1);
            QHttpServerResponse r("application/json", body, QHttpServerResponse::StatusCode(status));
            return r;
        });
        server.route("/installer.exe", [this] {
            return QHttpServerResponse("application/octet-stream",
                                       installerStatus == 200 ? installer : QByteArray(),
                                       QHttpServerResponse::StatusCode(installerStatus));
        });
        // Port 0 asks the system for a free port. The return value is the port chosen, or 0 if
        // listening failed, and then the check below fails and QtTest skips the remaining tests.
        port = server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port);
    }

    // `order` is the exact result expected from compare(a, b): 1 when a is newer, -1 when it is
    // older, 0 when they rank the same.
    void versionOrder_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        // The patch number decides before the pre-release is looked at: 3 is above 2, so even a
        // beta of 1.2.3 beats the finished 1.2.2.
        QTest::newRow("beta of the next patch is newer") << "1.2.3-beta.1"
                                                         << "1.2.2" << 1;
        QTest::newRow("rc of the same version is older") << "1.2.2-rc.1"
                                                         << "1.2.2" << -1;
        QTest::newRow("leading v") << "v1.2.2"
                                   << "1.2.2" << 0;
        QTest::newRow("several v") << "vv1.2.2"
                                   << "1.2.2" << 0;
        // As text "1.10.0" would sort before "1.9.9", because '1' comes before '9'. As numbers 10
        // is above 9, so it is the newer one.
        QTest::newRow("numbers by value") << "1.10.0"
                                          << "1.9.9" << 1;
        // When all shared parts are equal, the version with fewer pre-release parts is the lower
        // one.
        QTest::newRow("alpha < alpha.1") << "1.0.0-alpha"
                                         << "1.0.0-alpha.1" << -1;
        // A numeric part ranks below one with letters, so 1 comes before beta.
        QTest::newRow("alpha.1 < alpha.beta") << "1.0.0-alpha.1"
                                              << "1.0.0-alpha.beta" << -1;
        QTest::newRow("beta.2 < beta.11") << "1.0.0-beta.2"
                                          << "1.0.0-beta.11" << -1;
        QTest::newRow("rc.1 < release") << "1.0.0-rc.1"
                                        << "1.0.0" << -1;
        // Standard precedence ignores build metadata. Here it decides between versions that are
        // otherwise equal, so 1.0.0+b counts as newer than 1.0.0+a, and the next row puts a
        // version without metadata below one that has it.
        QTest::newRow("build metadata breaks the tie") << "1.0.0+b"
                                                       << "1.0.0+a" << 1;
        QTest::newRow("no build metadata first") << "1.0.0"
                                                 << "1.0.0+1" << -1;
    }
    void versionOrder() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const auto va = SemVer::parse(a), vb = SemVer::parse(b);
        QVERIFY(va && vb);
        // The result must be exactly -1, 0 or 1, since it is compared by value and not by sign.
        // The swapped comparison below makes sure that both directions agree.
        QCOMPARE(compare(*va, *vb), order);
        QCOMPARE(compare(*vb, *va), -order);
        // Refused in turn: a missing patch number, leading zeros in the version and in a numeric
        // pre-release part, an empty pre-release, a foreign prefix and a trailing blank. Just the
        // letter v may stand in front.
        for (const char* bad : {"1.2", "01.2.3", "1.2.3-01", "1.2.3-", "x1.2.3", "1.2.3 "})
            QVERIFY2(!SemVer::parse(bad), bad);
    }

    // A row with an error leaves `url` empty, since manifests() returns before it looks for an
    // entry. The signatures are placeholders: parsing wants the field to be there but does not
    // verify it.
    void manifests_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error"); // empty: valid
        QTest::addColumn<QString>("url");   // the entry chosen for windows-x86_64 with nsis
        QTest::newRow("single") << QByteArray(
                                       R"j({"version": "1.2.3", "url": "@/a.exe", "signature": "c2ln"})j")
                                << ""
                                << "@/a.exe";
        // `name` serves when there is no `version`, and its leading v is accepted.
        QTest::newRow("name for version, Z date")
            << QByteArray(
                   R"j({"name": "v1.3.0", "pub_date": "2026-11-02T10:00:00Z", "url": "@/b.exe", "signature": "x"})j")
            << ""
            << "@/b.exe";
        // A fraction of a second and a numeric offset are both valid in the date, as is the Z of
        // the row above.
        QTest::newRow("offset date")
            << QByteArray(
                   R"j({"version": "1.3.0", "pub_date": "2026-11-02T10:00:00.5+08:00", "url": "@/b", "signature": "x"})j")
            << ""
            << "@/b";
        QTest::newRow("date alone")
            << QByteArray(
                   R"j({"version": "1.3.0", "pub_date": "2026-11-02", "url": "@/b", "signature": "x"})j")
            << "invalid value for `pub_date`: \"2026-11-02\" is not an RFC 3339 date and time"
            << "";
        QTest::newRow("notes not text")
            << QByteArray(R"j({"version": "1.3.0", "notes": 3, "url": "@/b", "signature": "x"})j")
            << "invalid type for `notes`: expected a string"
            << "";
        QTest::newRow("no signature") << QByteArray(R"j({"version": "1.3.0", "url": "@/b"})j")
                                      << "the `signature` field was not set on the updater response"
                                      << "";
        QTest::newRow("no url") << QByteArray(R"j({"version": "1.3.0", "signature": "x"})j")
                                << "the `url` field was not set on the updater response"
                                << "";
        QTest::newRow("no version") << QByteArray(R"j({"url": "@/b", "signature": "x"})j")
                                    << "the `version` field was not set on the updater response"
                                    << "";
        // The plain key stands first in the text, yet the nsis entry is expected. The order of
        // platformKeys decides, most specific first, and not the order inside the manifest.
        QTest::newRow("both platform keys: the first")
            << QByteArray(
                   R"j({"version": "1.3.0", "platforms": {"windows-x86_64": {"url": "@/plain", "signature": "x"},
                  "windows-x86_64-nsis": {"url": "@/nsis", "signature": "y"}}})j")
            << ""
            << "@/nsis";
        // Without an entry for the nsis bundle the lookup falls back to the key made of system and
        // architecture alone.
        QTest::newRow("only the short key")
            << QByteArray(
                   R"j({"version": "1.3.0", "platforms": {"windows-x86_64": {"url": "@/plain", "signature": "x"}}})j")
            << ""
            << "@/plain";
    }
    void manifests() {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QFETCH(QString, url);
        // "@/" stands for the download host (moc reads a double slash in a raw string as a comment).
        json.replace("@/", "https://u.example/");
        url.replace("@/", "https://u.example/");
        const auto release = parseManifest(QJsonDocument::fromJson(json).object());
        // An accepted manifest counts as an empty error text, so one comparison covers both kinds
        // of row, and a wrong acceptance or refusal shows the text involved.
        QCOMPARE(release.ok() ? QString() : release.error(), error);
        if (!release.ok())
            return;
        const auto entry = entryFor(release.value(), platformKeys("windows", "x86_64", "nsis"));
        QVERIFY(entry.ok());
        QCOMPARE(entry.value().url, url);
    }

    // Entries only for other platforms: no entry, whatever the version.
    void otherPlatformsOnly() {
        // The manifest itself parses, even with an address that is not https. That nothing in it
        // fits this platform is found by entryFor, as a separate failure.
        const auto release = parseManifest(
            QJsonDocument::fromJson(
                R"j({"version": "0.1.0", "platforms": {"linux-x86_64": {"url": "ftp:l", "signature": "x"}}})j")
                .object());
        QVERIFY(release.ok());
        const auto entry = entryFor(release.value(), platformKeys("windows", "x86_64", "nsis"));
        QVERIFY(!entry.ok());
        QCOMPARE(entry.error(),
                 QString("none of the platforms `windows-x86_64-nsis`, `windows-x86_64` was found in the "
                         "response's `platforms` object"));
        // The bundle type "unknown" adds no key of its own, so only the short one is tried.
        QCOMPARE(platformKeys("linux", "x86_64", "unknown"), QStringList{"linux-x86_64"});
    }

    // Real signatures: both forms verify; a changed file, a changed trusted comment, another key
    // and damaged base64 are each refused with their own text.
    void minisignSignatures() {
        const QByteArray key = makeKey("release");
        const QByteArray other = makeKey("other");
        const QString file = dir.filePath("installer.exe");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray payload = QByteArray("MZ") + QByteArray(100000, 'x');
        f.write(payload);
        f.close();

        for (const bool legacy : {false, true}) {
            const QByteArray sig = sign("release", file, legacy);
            // The signature line starts with "Ed" (legacy) or "ED" (prehashed).
            QCOMPARE(QByteArray::fromBase64(QByteArray::fromBase64(sig).split('\n')[1]).left(2),
                     QByteArray(legacy ? "Ed" : "ED"));
            QVERIFY(verifyMinisign(key, sig, payload).ok());
            QByteArray changed = payload;
            // One byte changes and the length stays at 100002, so the refusal has to come from the
            // signature and not from a size.
            changed[50] = 'y';
            QCOMPARE(verifyMinisign(key, sig, changed).error(), minisign::kFailed);
            // The untouched payload with a foreign key has its own error, apart from kFailed, so a
            // user can tell a key mismatch from a damaged file.
            QCOMPARE(verifyMinisign(other, sig, payload).error(), minisign::kWrongKey);
        }

        const QByteArray sig = sign("release", file, false, "release 1.2.3");
        QByteArray text = QByteArray::fromBase64(sig);
        // The file's own signature still matches after this edit. The refusal rests on minisign's
        // second signature, which covers the trusted comment, and checkReleaseComment's judgement
        // is worth something only because of it.
        text.replace("trusted comment: release 1.2.3", "trusted comment: release 9.9.9");
        QCOMPARE(verifyMinisign(key, text.toBase64(), payload).error(), minisign::kFailed);
        QCOMPARE(verifyMinisign(key, "not*base64", payload).error(), minisign::kInvalidEncoding);
        QCOMPARE(verifyMinisign("bm9wZQ==", sig, payload).error(), minisign::kInvalidEncoding);
        // This is valid base64, so decoding succeeds and the next step, reading the result as
        // text, must refuse it: 0xFF cannot occur in UTF-8.
        QVERIFY(verifyMinisign(key, QByteArray("\xff\xfe bad").toBase64(), payload)
                    .error()
                    .contains("not valid UTF-8"));
    }

    // The check and the download against the loopback HTTPS host: each answer judged as the
    // rules say, the download's events in order, and the signature checked before anything is
    // given back.
    void checkAndDownload() {
        const QByteArray key = makeKey("service");
        // The returned public key is not needed. The call is made for the secret key file, which
        // sign() uses further down.
        makeKey("stranger");
        installer = QByteArray("MZ") + QByteArray(300000, 'i');
        // The same bytes exist twice: on disk, where minisign signs them, and in `installer`, from
        // which the server sends them. They must stay identical for the signature to hold.
        const QString file = dir.filePath("served.exe");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(installer) == installer.size());
        f.close();
        // The trusted comment has to name the version the manifest offers and the file name at the
        // end of its url. That fits 1.3.0 alone, so the rows below that offer other versions go no
        // further than the check.
        const QByteArray signature = sign("service", file, false, "panoply 1.3.0 installer.exe");

        // An endpoint over plain http is refused when the service is made, before a check could
        // send anything to it.
        QCOMPARE(UpdateService::create(
                     {{"http://127.0.0.1/latest.json"}, key, "1.2.2", "windows", "x86_64", "nsis"})
                     .error(),
                 updatetext::kInsecure);
        // A public key that is not a minisign key file is reported at start, not after a download.
        for (const QByteArray& broken : {QByteArray(), QByteArray("not base64!"), key.left(100),
                                         QByteArray("untrusted comment: x\nRWQ=").toBase64()})
            QCOMPARE(UpdateService::create(settings(broken)).error(), minisign::kBadPublicKey);
        auto made = UpdateService::create(settings(key));
        QVERIFY(made.ok());
        UpdateService& service = *made.value();
        // Turns the asynchronous check into a call that returns its result, by running the event
        // loop until the callback fires. The callback writes into a local variable, so returning
        // early on a timeout would leave it a dangling reference; qFatal ends the program instead.
        auto check = [&] {
            std::optional<Result<std::optional<UpdateInfo>>> got;
            service.check([&](Result<std::optional<UpdateInfo>> r) { got = std::move(r); });
            if (!QTest::qWaitFor([&] { return got.has_value(); }, 20000))
                qFatal("the check never ended");
            return *got;
        };

        struct Case {
            const char* name;
            QList<QPair<int, QByteArray>> answers;
            QString error;      // empty: no failure
            QString newVersion; // empty: no update
        };
        // The rows fix how the endpoints follow each other. A 204 settles the matter, so 9.0.0 at
        // the second is never offered. A 500 moves on to the next. A manifest with a missing field
        // moves on too, but its error is reported if the next one has nothing either. An answer
        // that is not JSON ends the check although a valid release waits behind it.
        const Case cases[] = {
            {"204: no update", {{204, {}}, {200, manifest("9.0.0", signature)}}, "", ""},
            {"same version with v", {{200, manifest("v1.2.2", signature)}}, "", ""},
            {"rc of the same version", {{200, manifest("1.2.2-rc.1", signature)}}, "", ""},
            {"beta of the next", {{200, manifest("1.2.3-beta.1", signature)}}, "", "1.2.3-beta.1"},
            {"first endpoint down, second answers",
             {{500, "oops"}, {200, manifest("1.3.0", signature)}},
             "",
             "1.3.0"},
            {"invalid manifest remembered",
             {{200, R"j({"version": "1.3.0"})j"}, {404, {}}},
             "the `url` field was not set on the updater response",
             ""},
            {"nothing valid anywhere", {{404, {}}, {503, {}}}, updatetext::kNoRelease, ""},
            {"not JSON ends at once", {{200, "<html>"}, {200, manifest("1.3.0", signature)}}, "not JSON", ""},
        };
        for (const Case& c : cases) {
            answers = c.answers;
            const auto r = check();
            QVERIFY2(r.ok() == c.error.isEmpty(), c.name);
            if (!r.ok()) {
                // The row holds part of the expected message, so the comparison asks whether it is
                // contained and not whether it is equal.
                QVERIFY2(r.error().contains(c.error), qPrintable(QString(c.name) + ": " + r.error()));
                continue;
            }
            // Success has two forms: an empty optional means no update, a filled one carries the
            // release found.
            QCOMPARE(r.value().has_value(), !c.newVersion.isEmpty());
            if (r.value())
                QCOMPARE(r.value()->version, c.newVersion);
        }

        // The download: started with the total, the pieces, finished; the verified bytes.
        answers = {{200, manifest("1.3.0", signature)}};
        // This copy is the starting point of the download cases below; each of them copies it
        // again and spoils one thing.
        const UpdateInfo update = *check().value();
        auto download = [&](const UpdateInfo& u, std::vector<DownloadEvent>* events) {
            std::optional<Result<QByteArray>> got;
            service.download(
                u, [&](const DownloadEvent& e) { events->push_back(e); },
                [&](Result<QByteArray> r) { got = std::move(r); });
            if (!QTest::qWaitFor([&] { return got.has_value(); }, 20000))
                qFatal("the download never ended");
            return *got;
        };
        std::vector<DownloadEvent> events;
        const auto bytes = download(update, &events);
        QVERIFY2(bytes.ok(), qPrintable(bytes.ok() ? QString() : bytes.error()));
        QCOMPARE(bytes.value(), installer);
        // The least possible is one start, one piece and one finish. How many pieces there are
        // depends on the network, so their number is not fixed.
        QVERIFY(events.size() >= 3);
        QCOMPARE(events.front().kind, DownloadEvent::Kind::Started);
        QCOMPARE(events.front().total, std::optional<qint64>(installer.size()));
        QCOMPARE(events.back().kind, DownloadEvent::Kind::Finished);
        // Lengths are per piece, not running totals, so together they must give the full 300002
        // bytes: nothing counted twice and nothing left out.
        qint64 sum = 0;
        for (const DownloadEvent& e : events)
            sum += e.kind == DownloadEvent::Kind::Progress ? e.length : 0;
        QCOMPARE(sum, installer.size());

        // Signed with another key, or answered 404: refused, nothing given back.
        UpdateInfo foreign = update;
        // Signing again replaces the file served.exe.minisig, but `signature` already holds the
        // good bytes. The default comment names another release, yet the expected error is the
        // wrong key, so the signature is judged before its comment.
        foreign.entry.signature = QString::fromLatin1(sign("stranger", file, false));
        events.clear();
        QCOMPARE(download(foreign, &events).error(), minisign::kWrongKey);
        // The release's own signed installer under a manifest that names a newer version: refused,
        // the screen stays on what it has.
        UpdateInfo rollback = update;
        // Only the claimed version changes. Key, bytes and signature are all valid, so the
        // mismatch between 9.9.9 and the signed comment is the one ground for refusal.
        rollback.version = "9.9.9";
        events.clear();
        QCOMPARE(download(rollback, &events).error(),
                 QString("the installer is signed as \"panoply 1.3.0 installer.exe\", not as panoply 9.9.9 "
                         "installer.exe"));
        installerStatus = 404;
        events.clear();
        QCOMPARE(download(update, &events).error(), updatetext::kDownloadStatus + "404");
        // The status is judged before the first event: a refused answer does not even report a
        // start.
        QVERIFY(events.empty());
        // Put back because the field belongs to the whole test object.
        installerStatus = 200;

        // The connection lost in the middle of the body: the network's error, not a signature
        // failure, and no finished event.
        RawHttpsServer cut(QSslCertificate(readFile(dir.filePath("cert.pem"))),
                           QSslKey(readFile(dir.filePath("key.pem")), QSsl::Rsa));
        UpdateInfo broken = update;
        // The server is in its first mode, Cut, and uses the certificate trusted since
        // initTestCase, so the loss inside the body is the only thing wrong.
        broken.entry.url = cut.url("/installer.exe");
        events.clear();
        const auto lost = download(broken, &events);
        QVERIFY(!lost.ok());
        QVERIFY2(lost.error() != minisign::kFailed && !lost.error().isEmpty(), qPrintable(lost.error()));
        // Some event was reported, so the download had begun when the connection broke, and the
        // last one is not the finish.
        QVERIFY(!events.empty() && events.back().kind != DownloadEvent::Kind::Finished);
    }

    // The trusted comment names the release and its file, as scripts/release signs them.
    void releaseComments_data() {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("ok");
        // The accepted form is the program's name, the version and the file name, parted by
        // blanks. The rows below spoil one of these parts each or replace the whole text.
        QTest::newRow("as signed") << "panoply 1.3.0 Panoply-1.3.0-setup.exe"
                                   << "1.3.0" << true;
        QTest::newRow("v prefix either side") << "panoply v1.3.0 Panoply-1.3.0-setup.exe"
                                              << "1.3.0" << true;
        QTest::newRow("an older release") << "panoply 1.2.0 Panoply-1.3.0-setup.exe"
                                          << "1.3.0" << false;
        // Build metadata takes part in the comparison, so 1.3.0+b2 is not the offered 1.3.0.
        QTest::newRow("another build") << "panoply 1.3.0+b2 Panoply-1.3.0-setup.exe"
                                       << "1.3.0" << false;
        QTest::newRow("another file") << "panoply 1.3.0 Panoply-1.2.0-setup.exe"
                                      << "1.3.0" << false;
        QTest::newRow("another program") << "other 1.3.0 Panoply-1.3.0-setup.exe"
                                         << "1.3.0" << false;
        QTest::newRow("minisign's default") << "timestamp:1734567890\tfile:Panoply-1.3.0-setup.exe"
                                            << "1.3.0" << false;
        QTest::newRow("empty") << ""
                               << "1.3.0" << false;
    }
    void releaseComments() {
        QFETCH(QString, comment);
        QFETCH(QString, version);
        QFETCH(bool, ok);
        // The address carries a folder and a query. For the first row to pass, only its last path
        // part, Panoply-1.3.0-setup.exe, may be compared, without the ?x=1.
        QCOMPARE(
            checkReleaseComment(comment, version, "https://u.example/panoply/Panoply-1.3.0-setup.exe?x=1")
                .ok(),
            ok);
    }

    // A host that answers without end, far too much, over http or not at all never grows the
    // player nor holds it: limits on the manifest and the installer, https for the installer,
    // and 60 s without a byte.
    void hostileHosts() {
        const QByteArray key = makeKey("hostile");
        RawHttpsServer raw(QSslCertificate(readFile(dir.filePath("cert.pem"))),
                           QSslKey(readFile(dir.filePath("key.pem")), QSsl::Rsa));
        // Time moves only when the test advances it, so a 60 second limit can run out at once. It
        // is declared before the service, which holds a pointer to it, and is therefore destroyed
        // after it.
        ManualTimers clock;
        UpdateSettings s = settings(key);
        // With one endpoint no second host can take over, so the error seen is the one this host
        // caused.
        s.endpoints = {raw.url("/latest.json")};
        s.timers = &clock;
        s.maxInstallerBytes = 1 << 20; // the same rule as 512 MiB, without moving 512 MiB
        auto made = UpdateService::create(s);
        QVERIFY(made.ok());
        UpdateService& service = *made.value();
        // `stalls`: the host is expected to stop, so the clock runs on while waiting.
        auto check = [&](UpdateService& on, bool stalls = false) {
            std::optional<Result<std::optional<UpdateInfo>>> got;
            on.check([&](Result<std::optional<UpdateInfo>> r) { got = std::move(r); });
            if (!QTest::qWaitFor(
                    [&] {
                        // Each poll moves the clock by a full inactivity period. The polls repeat,
                        // so the limit runs out soon after its timer is set, however long the
                        // connection took to get there.
                        if (stalls)
                            clock.advance(UpdateService::kInactivityMs);
                        return got.has_value();
                    },
                    30000))
                qFatal("the check never ended");
            return *got;
        };
        // The signature "x" could never verify. The errors expected below must therefore arise
        // before the signature is looked at.
        auto download = [&](const QString& url, bool stalls = false) {
            std::optional<Result<QByteArray>> got;
            service.download(
                UpdateInfo{"1.2.2", "1.3.0", {}, {}, {}, {url, "x"}}, [](const DownloadEvent&) {},
                [&](Result<QByteArray> r) { got = std::move(r); });
            if (!QTest::qWaitFor(
                    [&] {
                        if (stalls)
                            clock.advance(UpdateService::kInactivityMs);
                        return got.has_value();
                    },
                    30000))
                qFatal("the download never ended");
            return *got;
        };

        // The manifest: cut off at 1 MiB, or given up when its host stops.
        raw.mode = RawHttpsServer::Mode::Endless;
        QCOMPARE(check(service).error(), updatetext::kManifestTooLarge);
        // The server would go on to 256 MiB for a client that keeps reading. Staying under 8 MiB
        // shows that the client stopped soon after its limit of 1 MiB, with room left for what
        // sits in socket buffers.
        QVERIFY2(raw.sent < (8 << 20), qPrintable(QString::number(raw.sent)));
        raw.mode = RawHttpsServer::Mode::Stall;
        QCOMPARE(check(service, true).error(), updatetext::kStalled);

        // The installer: a stated size above the limit is refused at once, a body without end
        // when it passes the limit, a host that stops after 60 s without a byte.
        raw.mode = RawHttpsServer::Mode::Huge;
        // 1 GiB is stated against a limit of 1 MiB here, and only two body bytes are ever sent, so
        // the refusal must rest on the stated size.
        QCOMPARE(download(raw.url("/installer.exe")).error(), updatetext::kInstallerTooLarge);
        // The manifest check above has already raised the counter; without the reset its bytes
        // would count towards this download as well.
        raw.sent = 0;
        raw.mode = RawHttpsServer::Mode::Endless;
        QCOMPARE(download(raw.url("/installer.exe")).error(), updatetext::kInstallerTooLarge);
        QVERIFY2(raw.sent < (8 << 20), qPrintable(QString::number(raw.sent)));
        raw.mode = RawHttpsServer::Mode::Stall;
        QCOMPARE(download(raw.url("/installer.exe"), true).error(), updatetext::kStalled);

        // An installer address over http, named by a manifest or handed to the download: refused
        // before anything is asked of it.
        const int before = raw.answered;
        QCOMPARE(download(QStringLiteral("http://127.0.0.1:%1/installer.exe").arg(raw.serverPort())).error(),
                 updatetext::kInsecureInstaller);
        QCOMPARE(raw.answered, before);
        // A second service, using the ordinary test server. The manifest itself arrives over
        // https, and the check already refuses it for the http address inside, before a download
        // is started.
        auto plain = UpdateService::create(settings(key));
        QVERIFY(plain.ok());
        answers = {{200, "{\"version\": \"1.3.0\", \"url\": \"http://127.0.0.1:1/installer.exe\", "
                         "\"signature\": \"x\"}"}};
        QCOMPARE(check(*plain.value()).error(), updatetext::kInsecureInstaller);
    }

    // The installer's kind from its first bytes; a zip gives the first .exe or .msi inside it.
    void installerKinds() {
        const QByteArray exe = QByteArray("MZ") + QByteArray(64, '\0');
        const QByteArray msi = QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(64, '\1');
        QCOMPARE(installableFrom(exe).value().kind, InstallerKind::Nsis);
        QCOMPARE(installableFrom(msi).value().kind, InstallerKind::Msi);
        // The text file is skipped, the upper case ending still counts, and the .MSI wins over the
        // .exe because it comes first in the archive.
        const QByteArray zipMsi =
            zipOf(dir.filePath("a.zip"), {{"README.txt", "hi"}, {"Panoply.MSI", msi}, {"x.exe", exe}});
        QCOMPARE(installableFrom(zipMsi).value().kind, InstallerKind::Msi);
        QCOMPARE(installableFrom(zipMsi).value().bytes, msi);
        const QByteArray zipExe = zipOf(dir.filePath("b.zip"), {{"setup.exe", exe}});
        QCOMPARE(installableFrom(zipExe).value().bytes, exe);
        // Four extra bytes in front shift every position inside the archive, and it must still
        // open and give up its installer.
        QCOMPARE(installableFrom(QByteArray("PK00") + zipExe).value().kind,
                 InstallerKind::Nsis); // spanned marker
        // A readable archive without an installer has its own error. Bytes that only start like an
        // archive fall under kInvalid, like any other unknown content in the list below.
        QCOMPARE(installableFrom(zipOf(dir.filePath("c.zip"), {{"notes.txt", "x"}})).error(),
                 installtext::kNotInArchive);
        for (const QByteArray& bad :
             {QByteArray("M"), QByteArray(), QByteArray("#!/bin/sh"), QByteArray("PK\x03\x04junk")})
            QCOMPARE(installableFrom(bad).error(), installtext::kInvalid);

        const auto path = writeInstaller(installableFrom(msi).value(), dir.path(), "panoply-1.3.0");
        QVERIFY(path.ok());
        // The version part is fixed, while six characters of the folder name vary, so repeated
        // updates to one version do not meet in the same folder.
        QVERIFY(
            QRegularExpression("/panoply-1\\.3\\.0-updater-[A-Za-z0-9]{6}/panoply-1\\.3\\.0-installer\\.msi$")
                .match(path.value())
                .hasMatch());
        QCOMPARE(readFile(path.value()), msi);
    }

    // The command lines for each kind and install mode, and the Windows quoting rule for the
    // arguments passed on.
    void installerCommands() {
        // Quotes are added for an empty argument, a blank, a tab or a leading slash. Inside them a
        // quote gets a backslash, and backslashes directly before a quote are doubled: the one
        // ending `C:\dir with space\` becomes two, or it would escape the closing quote. The one
        // after C: stays single. In `a\"b c` one backslash doubled plus one for the quote makes
        // three.
        const struct {
            const char* in;
            const char* out;
        } quoting[] = {{"plain", "plain"},
                       {"", "\"\""},
                       {"two words", "\"two words\""},
                       {"/flag", "\"/flag\""},
                       {"tab\there", "\"tab\there\""},
                       {"say \"hi\"", "\"say \\\"hi\\\"\""},
                       {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
                       {"a\\\"b c", "\"a\\\\\\\"b c\""}};
        for (const auto& q : quoting)
            QCOMPARE(quoteArgument(q.in), QString(q.out));

        // The program's own arguments follow /ARGS and are quoted as above. What stands before
        // /ARGS is meant for the installer.
        const QStringList own{"--kiosk", "two words"};
        QCOMPARE(nsisCommand("C:\\T\\x-installer.exe", InstallMode::Passive, own, {}).arguments,
                 QString("/P /R /UPDATE /ARGS --kiosk \"two words\""));
        // The last list is appended as given: /D=1 keeps its leading slash without the quotes that
        // quoteArgument would add.
        QCOMPARE(nsisCommand("x", InstallMode::Quiet, {}, {"/D=1"}).arguments,
                 QString("/S /R /UPDATE /ARGS /D=1"));
        // BasicUi has no switch of its own, and /R, which both other modes carry, is missing too.
        QCOMPARE(nsisCommand("x", InstallMode::BasicUi, {}, {}).arguments, QString("/UPDATE /ARGS"));
        // The process waited for, with its start time when it is known.
        QCOMPARE(nsisCommand("x", InstallMode::Quiet, {}, {}, 4242, 133800000000000000ull).arguments,
                 QString("/S /R /UPDATE /WAITPID=4242 /WAITSTART=133800000000000000 /ARGS"));
        // Without a known start time only the process number is passed. In both forms the wait
        // switches stand before /ARGS, so they are not taken for the program's own arguments.
        QCOMPARE(nsisCommand("x", InstallMode::Quiet, {}, {}, 4242).arguments,
                 QString("/S /R /UPDATE /WAITPID=4242 /ARGS"));

        // An MSI has no /ARGS. The program's arguments travel together inside one quoted property
        // instead.
        const Command msi =
            msiCommand("C:\\Temp\\p-installer.msi", InstallMode::Passive, own, {}, "C:\\Windows");
        QCOMPARE(msi.program, QString("C:\\Windows\\System32\\msiexec.exe"));
        QCOMPARE(msi.arguments,
                 QString("/i C:\\Temp\\p-installer.msi /passive /promptrestart AUTOLAUNCHAPP=True "
                         "LAUNCHAPPARGS=\"--kiosk two words\""));
        // Without a Windows folder the bare program name is used, and finding it is left to the
        // system.
        QCOMPARE(msiCommand("p.msi", InstallMode::Quiet, {}, {}, {}).program, QString("msiexec.exe"));
        QCOMPARE(msiCommand("p.msi", InstallMode::BasicUi, {}, {}, {}).arguments,
                 QString("/i p.msi /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""));
    }

    // The release script's manifest and signatures are what the service reads and accepts.
    void releaseScript() {
        const QByteArray key = makeKey("tool");
        const QString a = dir.filePath("Panoply-setup.exe"), b = dir.filePath("panoply.deb");
        for (const auto& [path, bytes] :
             {std::pair(a, QByteArray("MZ setup")), std::pair(b, QByteArray("!<arch> deb"))}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        }
        // Runs the script as a release would and is true only if it ended with code 0. Without a
        // password the variable is not set by the test at all, which is different from an empty
        // one.
        auto release = [&](const QString& out, const QStringList& files, const QString& keyName = "tool",
                           std::optional<QString> password = std::nullopt) {
            QProcess p;
            QProcessEnvironment env = toolEnvironment();
            if (password)
                env.insert("PANOPLY_RELEASE_PASSWORD", *password);
            p.setProcessEnvironment(env);
            p.start("setsid", // no terminal to ask on
                    QStringList{"bash", PANOPLY_SOURCE_DIR "/scripts/release", "--key",
                                dir.filePath(keyName + ".key"), "--version", "v1.4.0", "--url",
                                "https://u.example/panoply/", "--out", out, "--notes",
                                "Fixes \"quotes\"\nand lines"} +
                        files);
            p.closeWriteChannel();
            return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        };
        // A file given with "=platform" goes into the `platforms` object under that key. Two such
        // files must end up in one manifest.
        QVERIFY(release(dir.filePath("multi"), {a + "=windows-x86_64-nsis", b + "=linux-x86_64-deb"}));
        auto parsed =
            parseManifest(QJsonDocument::fromJson(readFile(dir.filePath("multi/latest.json"))).object());
        QVERIFY2(parsed.ok(), qPrintable(parsed.ok() ? QString() : parsed.error()));
        // The script was given v1.4.0; the version read back has lost the v. The notes below carry
        // quotes and a line break, which survive only if the script escapes them for JSON.
        QCOMPARE(parsed.value().version.toString(), QString("1.4.0"));
        QCOMPARE(parsed.value().notes, QString("Fixes \"quotes\"\nand lines"));
        for (const auto& [keys, file] : {std::pair(platformKeys("windows", "x86_64", "nsis"), a),
                                         std::pair(platformKeys("linux", "x86_64", "deb"), b)}) {
            const auto entry = entryFor(parsed.value(), keys);
            QVERIFY(entry.ok());
            QCOMPARE(entry.value().url, "https://u.example/panoply/" + QFileInfo(file).fileName());
            // The signature is taken out of the manifest and checked against the file on disk, so
            // the manifest alone has to carry all that a player needs for the check.
            QVERIFY(verifyMinisign(key, entry.value().signature.toUtf8(), readFile(file)).ok());
        }

        // A file without a platform gives the other manifest form, with url and signature at the
        // top level, which parseManifest returns as `single`.
        QVERIFY(release(dir.filePath("single"), {a}));
        parsed =
            parseManifest(QJsonDocument::fromJson(readFile(dir.filePath("single/latest.json"))).object());
        QVERIFY(parsed.ok() && parsed.value().single);
        QVERIFY(verifyMinisign(key, parsed.value().single->signature.toUtf8(), readFile(a)).ok());

        // A password-protected key, minisign's usual kind: its password comes from the
        // environment (or the terminal); without one the script stops and says why.
        QProcess gen;
        gen.setProcessEnvironment(toolEnvironment());
        // Without -W minisign asks for a password and its repetition, and both lines are written
        // to its input below.
        gen.start("minisign", {"-G", "-f", "-p", dir.filePath("locked.pub"), "-s", dir.filePath("locked.key")});
        gen.write("s3cret pass\ns3cret pass\n");
        gen.closeWriteChannel();
        QVERIFY(gen.waitForFinished(30000) && gen.exitCode() == 0);
        // setsid has taken the terminal away, so the script cannot fall back on asking and has to
        // stop with a failure.
        QVERIFY(!release(dir.filePath("locked-none"), {a}, "locked"));
        QVERIFY(!release(dir.filePath("locked-wrong"), {a}, "locked", "wrong"));
        QVERIFY(release(dir.filePath("locked"), {a}, "locked", "s3cret pass"));
        parsed =
            parseManifest(QJsonDocument::fromJson(readFile(dir.filePath("locked/latest.json"))).object());
        QVERIFY(parsed.ok() && parsed.value().single);
        QVERIFY(verifyMinisign(readFile(dir.filePath("locked.pub")).toBase64(),
                               parsed.value().single->signature.toUtf8(), readFile(a))
                    .ok());
    }

    // The root-owned helper: it checks the signature itself, installs only a newer Panoply
    // package, reads only regular files, and hands dpkg a copy of its own.
    void packageHelper() {
        const QByteArray key = makeKey("helper"), other = makeKey("helper-other");
        const QString out = dir.filePath("helper-out");
        QVERIFY(QDir().mkpath(out) && QDir().mkpath(out + "/work"));
        auto write = [](const QString& path, const QByteArray& bytes) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        // arg() replaces every %1 in the script text by the output folder and leaves the %s of
        // printf alone. The owner needs execute permission because the helper starts these files
        // directly.
        auto script = [&](const QString& path, const QString& text) {
            return write(path, text.arg(out).toUtf8()) &&
                   QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        };
        // dpkg and dpkg-query stand in as scripts (the helper clears the environment, so their paths
        // are baked in): dpkg compares versions for real and records an install; dpkg-query tells
        // the installed version, if any. dpkg-deb is the real one.
        const QString dpkg = out + "/dpkg", query = out + "/dpkg-query";
        // Version comparisons go to the real dpkg through exec. Any other call writes its
        // arguments to `args`, copies the package to `got`, lists its folder and ends with the
        // code stored in `code`. A file `args` therefore means that an installation was attempted.
        QVERIFY(script(dpkg, "#!/bin/sh\n[ \"$1\" = --compare-versions ] && exec /usr/bin/dpkg \"$@\"\n"
                             "printf '%s\\n' \"$@\" > %1/args\ncp \"$2\" %1/got\n"
                             "ls \"$(dirname \"$2\")\" > %1/folder\nexit $(cat %1/code)\n"));
        // An empty `installed` file stands for a package that is not installed: the -s test fails
        // and the script exits with 1.
        QVERIFY(script(query, "#!/bin/sh\n[ -s %1/installed ] || exit 1\ncat %1/installed\n"));

        // Real packages made with dpkg-deb.
        auto makeDeb = [&](const QString& name, const QString& version) {
            const QString root = out + "/root-" + name + version,
                          deb = out + "/" + name + "_" + version + ".deb";
            QDir().mkpath(root + "/DEBIAN");
            write(root + "/DEBIAN/control",
                  QStringLiteral("Package: %1\nVersion: %2\nArchitecture: all\n"
                                 "Maintainer: test <t@example.com>\nDescription: test\n")
                      .arg(name, version)
                      .toUtf8());
            QProcess p;
            p.setProcessEnvironment(toolEnvironment());
            // --root-owner-group marks the contents as owned by root, so the package can be built
            // from a normal account.
            p.start("dpkg-deb", {"--root-owner-group", "--build", root, deb});
            if (!p.waitForFinished(60000) || p.exitCode() != 0)
                qFatal("dpkg-deb --build failed: %s", p.readAllStandardError().constData());
            return deb;
        };
        const QString good = makeDeb("panoply", "1.2.3"), changed = makeDeb("panoply", "1.2.4"),
                      foreign = makeDeb("panoply", "1.2.5"), stranger = makeDeb("tool", "9.0"),
                      exe = out + "/setup.exe";
        QVERIFY(write(exe, "MZ not a package"));
        for (const QString& f : {good, changed, exe, stranger})
            sign("helper", f, false);
        // This one is signed in the legacy form, so the wrong key is also met with the older kind
        // of signature.
        sign("helper-other", foreign, true);
        // One byte is added after signing, so the signature file is genuine but belongs to the
        // earlier contents.
        QVERIFY(write(changed, readFile(changed) + "!"));
        const QString fifo = out + "/fifo.deb", link = out + "/link.deb";
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        // The link leads to a package whose signature is valid. A helper that followed it would
        // install it, so the refusal must come from looking at the link itself.
        QVERIFY(QFile::link(good, link));

        const struct {
            const char* name;
            QStringList args;
            QByteArray key;
            const char* installed; // the version dpkg-query reports; empty: not installed
            // It matters only if the helper gets as far as installing; rows refused earlier leave
            // it at 0.
            int code;              // the stand-in dpkg's exit code
            int status;
            QString message;
        } cases[] = {
            // clang-format off
            {"no arguments", {}, key, "", 0, 2, "usage: panoply-update-helper PACKAGE SIGNATURE-FILE"},
            {"no key built in", {good, good + ".minisig"}, {}, "", 0, 1,
             "no release key is built into this helper: nothing can be installed"},
            {"changed after signing", {changed, changed + ".minisig"}, key, "", 0, 1, minisign::kFailed},
            {"another key", {foreign, foreign + ".minisig"}, key, "", 0, 1, minisign::kWrongKey},
            {"signed, but no package", {exe, exe + ".minisig"}, key, "", 0, 1, "the update is not a Debian package"},
            {"signed, but another program", {stranger, stranger + ".minisig"}, key, "", 0, 1,
             "the update is not a Panoply package"},
            {"signature missing", {good, out + "/none.minisig"}, key, "", 0, 1,
             out + "/none.minisig is not a file of yours that the helper may read"},
            {"a pipe", {fifo, good + ".minisig"}, key, "", 0, 1, fifo + " is not a file of yours that the helper may read"},
            {"a link", {link, good + ".minisig"}, key, "", 0, 1, link + " is not a file of yours that the helper may read"},
            {"a device", {"/dev/zero", good + ".minisig"}, key, "", 0, 1,
             "/dev/zero is not a file of yours that the helper may read"},
            {"older than installed", {good, good + ".minisig"}, key, "1.10.0", 0, 1,
             "the package's version 1.2.3 is not newer than the installed 1.10.0"},
            {"same as installed", {good, good + ".minisig"}, key, "1.2.3", 0, 1,
             "the package's version 1.2.3 is not newer than the installed 1.2.3"},
            {"dpkg fails", {good, good + ".minisig"}, key, "1.2.2", 3, 3, "dpkg -i failed with exit code 3"},
            {"installed over 1.2.2", {good, good + ".minisig"}, key, "1.2.2", 0, 0, ""},
            {"installed fresh", {good, good + ".minisig"}, key, "", 0, 0, ""},
            // clang-format on
        };
        for (const auto& c : cases) {
            // Traces of the row before would make a refused row look as if dpkg had run.
            QFile::remove(out + "/args");
            QFile::remove(out + "/got");
            QVERIFY(write(out + "/code", QByteArray::number(c.code)) &&
                    write(out + "/installed", c.installed));
            HelperSettings settings{c.key, dpkg, "/usr/bin/dpkg-deb", query, out + "/work"};
            QString message;
            QCOMPARE(runUpdateHelper(c.args, settings, &message), c.status);
            QCOMPARE(message, c.message);
            const bool ranDpkg = QFile::exists(out + "/args");
            // Installation is reached in the rows that succeed and in the one where dpkg itself
            // fails, the only row with a code other than 0. Everywhere else the helper must stop
            // before it.
            QCOMPARE(ranDpkg, c.status == 0 || c.code != 0);
            if (!ranDpkg)
                continue;
            const QStringList args = QString::fromUtf8(readFile(out + "/args")).trimmed().split('\n');
            QCOMPARE(args.size(), 2);
            QCOMPARE(args[0], QString("-i"));
            // The copy in the helper's own folder, holding exactly the checked bytes, gone afterwards.
            QVERIFY2(args[1].startsWith(out + "/work/panoply-update-"), qPrintable(args[1]));
            // Every row that gets this far installs `good`, so the copy can be compared with that
            // one file.
            QCOMPARE(readFile(out + "/got"), readFile(good));
            QCOMPARE(readFile(out + "/folder").trimmed(), QByteArray("panoply.deb"));
            QVERIFY(!QFile::exists(args[1]));
        }
        // Looked at after all rows, refusals and the failing dpkg included: none may leave a
        // folder behind.
        QCOMPARE(QDir(out + "/work").entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

        // Started through pkexec for someone else than the files' owner: refused.
        QString message;
        {
            // A user number one above the real one cannot own the test's files, although the
            // package and signature are otherwise those of a successful row.
            const testtools::ScopedEnv caller("PKEXEC_UID", QByteArray::number(::getuid() + 1));
            QCOMPARE(runUpdateHelper({good, good + ".minisig"},
                                     {key, dpkg, "/usr/bin/dpkg-deb", query, out + "/work"}, &message),
                     1);
        }
        QCOMPARE(message, good + " is not a file of yours that the helper may read");

        // Refused without being opened: a writer waiting on the pipe is released by the first
        // open for reading, and the helper makes none.
        std::atomic<bool> released = false;
        // Opening a pipe for writing blocks until someone opens it for reading. The flag set right
        // after the open thus tells whether a reader has appeared.
        std::thread writer([&] {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
            released = true;
            if (fd >= 0)
                ::close(fd);
        });
        // Gives the thread time to reach its blocking open, so that a reading open by the helper
        // would really release it.
        QTest::qWait(100);
        QCOMPARE(runUpdateHelper({fifo, good + ".minisig"}, {key, dpkg, "/usr/bin/dpkg-deb", query, out + "/work"},
                                 &message),
                 1);
        // Gives a released thread time to set the flag before it is read.
        QTest::qWait(200);
        // Read before the test opens the pipe itself on the next line, because that open releases
        // the writer as well.
        const bool openedByHelper = released;
        // Without blocking, the open returns at once and frees the waiting writer; otherwise the
        // join below would never end.
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer.join();
        ::close(reader);
        // Checked after the join, since a failed check returns from the test, and a std::thread
        // destroyed while still joinable ends the program.
        QVERIFY(!openedByHelper);
    }

    // The player's side: the package and its signature file in a private folder, pkexec asked to
    // run the helper on them, its answer, and the folder gone afterwards.
    void packageInstall() {
        // The stand-in is a shell script, which must not inherit a preloaded sanitizer runtime.
        const testtools::ScopedEnv noPreload("LD_PRELOAD", std::nullopt);
        const QString out = dir.filePath("pkexec-out");
        QVERIFY(QDir().mkpath(out + "/tmp"));
        const QString pkexec = out + "/pkexec";
        {
            // The inner block closes the file before it is run: Linux refuses to execute a file
            // that is still open for writing.
            QFile f(pkexec);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(
                QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > %1/args\ncp \"$2\" %1/package\n"
                               "cp \"$3\" %1/signature\necho 'checking'\n"
                               "[ \"$(cat %1/code)\" = 0 ] || echo 'Not authorized'\nexit $(cat %1/code)\n")
                    .arg(out)
                    .toUtf8());
        }
        QVERIFY(QFile::setPermissions(pkexec, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The signature is handed over as base64 and must reach the helper decoded. The character
        // outside ASCII shows that its bytes pass through unchanged.
        const QByteArray bytes("!<arch>\ndebian-binary package"),
            signatureFile("untrusted comment: x\nRWQ…\n");
        PackageInstall settings{pkexec, "/usr/lib/panoply/panoply-update-helper", out + "/tmp"};
        // The helper's place follows from the program's own: /usr/bin/panoply leads to lib/panoply
        // under the same /usr.
        QCOMPARE(helperBeside("/usr/bin/panoply"), settings.helper);

        const struct {
            int code;
            QString error; // empty: installed
        } cases[] = {{0, ""}, {126, "the update helper failed (exit code 126): Not authorized"}};
        for (const auto& c : cases) {
            QFile code(out + "/code");
            QVERIFY(code.open(QIODevice::WriteOnly) && code.write(QByteArray::number(c.code)) > 0);
            // Closing writes the buffered digits to disk; the script reads this file from another
            // process.
            code.close();
            std::optional<Result<Done>> answer;
            QObject context;
            installPackage(bytes, signatureFile.toBase64(), settings, &context,
                           [&](Result<Done> r) { answer = std::move(r); });
            // installPackage reports through its callback, so the event loop has to run until the
            // answer is there.
            QTRY_VERIFY(answer.has_value());
            QCOMPARE(answer->ok() ? QString() : answer->error(), c.error);
            const QStringList args = QString::fromUtf8(readFile(out + "/args")).trimmed().split('\n');
            QCOMPARE(args.size(), 3);
            QCOMPARE(args[0], settings.helper);
            QVERIFY(args[1].startsWith(out + "/tmp/panoply-updater-"));
            // The signature file has the package's name with .minisig added, in the same private
            // folder.
            QCOMPARE(args[2], args[1] + ".minisig");
            QCOMPARE(readFile(out + "/package"), bytes);
            QCOMPARE(readFile(out + "/signature"), signatureFile);
            // The folder must already be gone when the answer arrives, after a failure as well as
            // after a success.
            QCOMPARE(QDir(out + "/tmp").entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        }

        // A program that cannot be started at all comes back through the same callback, with its
        // path in the message.
        settings.pkexec = out + "/no-such-pkexec";
        std::optional<Result<Done>> answer;
        QObject context;
        installPackage(bytes, {}, settings, &context, [&](Result<Done> r) { answer = std::move(r); });
        QTRY_VERIFY(answer.has_value());
        QVERIFY(!answer->ok() && answer->error().startsWith("cannot start " + settings.pkexec));
    }

    void bundleType() {
        const QString root = dir.filePath("prefix");
        QVERIFY(QDir().mkpath(root + "/bin") && QDir().mkpath(root + "/share/panoply"));
        const QString exe = root + "/bin/panoply", recorded = root + "/share/panoply/bundle-type";
        // A recorded type wins over the built-in one, with its line end removed: "deb\n" gives
        // deb. An unknown record such as "tarball", or an empty one, counts as none, so the
        // built-in nsis applies. A built-in type that is not known either, such as zip, becomes
        // "unknown".
        const struct {
            const char* file; // nullptr: none recorded
            const char* builtIn;
            const char* expected;
        } cases[] = {
            {nullptr, "unknown", "unknown"}, {nullptr, "nsis", "nsis"},   {nullptr, "zip", "unknown"},
            {"deb\n", "unknown", "deb"},     {"tarball", "nsis", "nsis"}, {"", "unknown", "unknown"},
        };
        // Beside the program, as the Windows installer records it.
        QVERIFY(QDir().mkpath(dir.filePath("win")));
        {
            QFile f(dir.filePath("win/bundle-type"));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("nsis\r\n") > 0);
        }
        // The record directly beside the program is found too, and its Windows line end is dropped
        // like the plain one.
        QCOMPARE(bundleTypeFor(dir.filePath("win/panoply.exe"), "unknown"), QString("nsis"));
        for (const auto& c : cases) {
            // The rows share one path, so a row without a record would otherwise read the one left
            // by the row before.
            QFile::remove(recorded);
            if (c.file) {
                QFile f(recorded);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(c.file);
            }
            QCOMPARE(bundleTypeFor(exe, c.builtIn), QString(c.expected));
        }
    }

    void placeholders() {
        const update::UpdateSettings s{{}, {}, "1.2.2+build\x01", "windows", "x86_64", "nsis"};
        // The placeholder is recognised plain and with its braces percent-encoded, %7B%7B for {{.
        // Inserted values are encoded: the plus sign becomes %2B and the control character %01, so
        // neither can change the meaning of the address.
        QCOMPARE(endpointAddress(
                     "https://u.example/%7B%7Btarget%7D%7D/{{arch}}/{{bundle_type}}/{{current_version}}", s),
                 QString("https://u.example/windows/x86_64/nsis/1.2.2%2Bbuild%01"));
    }
};

// Provides a main function with a QCoreApplication, whose event loop the network and process tests
// need, without asking for a display.
QTEST_GUILESS_MAIN(UpdateTest)
#include "test_update.moc"
