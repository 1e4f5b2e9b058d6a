#include "LocalServices.h"

#include "Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QUrl>
#include <QtConcurrent>

#include <atomic>
#include <filesystem>
#include <mutex>

#ifdef Q_OS_WIN
#include "SecretProtection.h"

#include <io.h>
#else
#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace panoply::host {

// --- durable writes -------------------------------------------------------------------------

namespace {
// A power cut must leave either the old file or the whole new one: the data reaches the disk
// before the rename, and the rename itself before the caller hears of success.
bool syncFile(QFileDevice& file) {
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

void syncFolder(const QString& path) {
#ifndef Q_OS_WIN
    // NTFS journals the rename; elsewhere the folder entry needs its own sync.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(path);
#endif
}

Result<Done> writeFileAtomically(const QString& path, const QByteArray& bytes, bool privateFile) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    if (privateFile)
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (f.write(bytes) != bytes.size() || !syncFile(f) || !f.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    syncFolder(QFileInfo(path).absolutePath());
    return Done{};
}
} // namespace

// --- files ----------------------------------------------------------------------------------

LocalFileService::LocalFileService(QString appData, QObject* parent)
    : QObject(parent), guard_(std::move(appData)) {
    sinkWriter_.setMaxThreadCount(1);
    // Pieces of downloads that a crash, a kill or a restart cut short; on the writer's thread,
    // so it is done before any new piece is written.
    (void)QtConcurrent::run(&sinkWriter_, [folder = partialFolder()] {
        QDir dir(folder);
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
            dir.remove(name);
    });
}

QString LocalFileService::partialFolder() const {
    return guard_.root() + QStringLiteral("/.partial");
}

void LocalFileService::waitForWriter() {
    sinkWriter_.waitForDone();
}

template <typename T, typename Fn>
void LocalFileService::run(const QString& path, Callback<T> done, Fn work) {
    auto resolved = guard_.resolve(path);
    if (!resolved.ok()) {
        // Refused at once, still answered later like every other call.
        QMetaObject::invokeMethod(
            this, [done, e = resolved.error()] { done(Error{e}); }, Qt::QueuedConnection);
        return;
    }
    QtConcurrent::run([work, abs = resolved.value()]() -> Result<T> {
        return work(abs);
    }).then(this, [done](Result<T> r) { done(std::move(r)); });
}

void LocalFileService::exists(const QString& path, Callback<bool> done) {
    run<bool>(path, std::move(done),
              [](const QString& abs) -> Result<bool> { return QFileInfo::exists(abs); });
}

void LocalFileService::makeDirs(const QString& path, Callback<Done> done) {
    run<Done>(path, std::move(done), [](const QString& abs) -> Result<Done> {
        if (!QDir().mkpath(abs))
            return fail(QStringLiteral("cannot create folder ") + abs);
        return Done{};
    });
}

void LocalFileService::list(const QString& path, Callback<std::vector<FileEntry>> done) {
    run<std::vector<FileEntry>>(
        path, std::move(done), [](const QString& abs) -> Result<std::vector<FileEntry>> {
            QDir dir(abs);
            if (!dir.exists())
                return fail(QStringLiteral("no such folder ") + abs);
            std::vector<FileEntry> out;
            for (const QFileInfo& fi :
                 dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                out.push_back({fi.fileName(), fi.isFile(), fi.isFile() ? fi.size() : 0});
            return out;
        });
}

void LocalFileService::size(const QString& path, Callback<qint64> done) {
    run<qint64>(path, std::move(done), [](const QString& abs) -> Result<qint64> {
        const QFileInfo fi(abs);
        if (!fi.exists())
            return fail(QStringLiteral("no such file ") + abs);
        return fi.size();
    });
}

void LocalFileService::write(const QString& path, const QByteArray& bytes, Callback<Done> done) {
    run<Done>(path, std::move(done),
              [bytes](const QString& abs) -> Result<Done> { return writeFileAtomically(abs, bytes, false); });
}

void LocalFileService::remove(const QString& path, Callback<Done> done) {
    run<Done>(path, std::move(done), [](const QString& abs) -> Result<Done> {
        if (QFileInfo(abs).isDir() || !QFile::remove(abs))
            return fail(QStringLiteral("cannot remove ") + abs);
        return Done{};
    });
}

namespace {
// The temporary file lives in ".partial" beside the target folders, on the same file system, so
// the final move is a rename.
class LocalFileSink : public FileSink {
public:
    LocalFileSink(QString finalPath, QString tempPath, QThreadPool* pool, QObject* ctx)
        : state_(std::make_shared<State>()), pool_(pool), ctx_(ctx) {
        state_->finalPath = std::move(finalPath);
        state_->tempPath = std::move(tempPath);
    }
    ~LocalFileSink() override {
        if (!committed_)
            discard();
    }
    qint64 pendingBytes() const override { return state_->pending.load(); }
    bool failed() const override { return state_->failed.load(); }
    QString error() const override {
        if (!state_->failed.load())
            return {};
        std::lock_guard lock(state_->mutex); // the writer no longer writes once it failed
        return state_->error;
    }
    void append(const QByteArray& bytes) override {
        state_->pending += bytes.size();
        (void)QtConcurrent::run(pool_, [st = state_, bytes] {
            struct Done {
                State* s;
                qint64 n;
                ~Done() { s->pending -= n; }
            } settle{st.get(), bytes.size()};
            std::lock_guard lock(st->mutex);
            if (st->dropped || !st->error.isEmpty())
                return;
            if (!st->file.isOpen()) {
                QDir().mkpath(QFileInfo(st->tempPath).absolutePath());
                st->file.setFileName(st->tempPath);
                if (!st->file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    st->setError(st->file.errorString());
                    return;
                }
            }
            // Unbuffered, so a full disk shows with this piece rather than at the close.
            if (st->file.write(bytes) != bytes.size() || !st->file.flush()) {
                st->setError(st->file.errorString());
                st->file.close();
                QFile::remove(st->tempPath);
            }
        });
    }
    void commit(Callback<Done> done) override {
        committed_ = true;
        QtConcurrent::run(pool_, [st = state_]() -> Result<Done> {
            std::lock_guard lock(st->mutex);
            if (!st->error.isEmpty()) {
                st->file.remove();
                return fail(QStringLiteral("cannot write %1: %2").arg(st->finalPath, st->error));
            }
            if (!st->file.isOpen()) { // an empty body: an empty file
                st->file.setFileName(st->tempPath);
                QDir().mkpath(QFileInfo(st->tempPath).absolutePath());
                if (!st->file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    return fail(
                        QStringLiteral("cannot write %1: %2").arg(st->finalPath, st->file.errorString()));
            }
            const bool synced = syncFile(st->file);
            st->file.close();
            if (!synced) {
                QFile::remove(st->tempPath);
                return fail(QStringLiteral("cannot write %1: %2").arg(st->finalPath, st->file.errorString()));
            }
            std::error_code ec;
            std::filesystem::rename(QFile::encodeName(st->tempPath).toStdString(),
                                    QFile::encodeName(st->finalPath).toStdString(), ec);
            if (ec) {
                QFile::remove(st->tempPath);
                return fail(QStringLiteral("cannot store %1: %2")
                                .arg(st->finalPath, QString::fromStdString(ec.message())));
            }
            syncFolder(QFileInfo(st->finalPath).absolutePath());
            return Done{};
        }).then(ctx_, [done](Result<Done> r) { done(std::move(r)); });
    }
    void discard() override {
        committed_ = true;
        state_->dropped = true;
        (void)QtConcurrent::run(pool_, [st = state_] {
            std::lock_guard lock(st->mutex);
            if (st->file.isOpen())
                st->file.close();
            QFile::remove(st->tempPath);
        });
    }

private:
    struct State {
        std::mutex mutex;
        QFile file;
        QString finalPath, tempPath, error;
        std::atomic<bool> dropped{false};
        std::atomic<bool> failed{false};
        std::atomic<qint64> pending{0};
        void setError(const QString& e) { // under the mutex
            error = e.isEmpty() ? QStringLiteral("write failed") : e;
            failed = true;
        }
    };
    std::shared_ptr<State> state_;
    QThreadPool* pool_;
    QPointer<QObject> ctx_;
    bool committed_ = false;
};
} // namespace

Result<std::shared_ptr<FileSink>> LocalFileService::openSink(const QString& path) {
    auto resolved = guard_.resolve(path);
    if (!resolved.ok())
        return Error{resolved.error()};
    static std::atomic<int> serial{0};
    const QString temp =
        partialFolder() + QStringLiteral("/%1-%2.part").arg(QCoreApplication::applicationPid()).arg(++serial);
    return std::shared_ptr<FileSink>(
        std::make_shared<LocalFileSink>(resolved.value(), temp, &sinkWriter_, this));
}

// --- store ----------------------------------------------------------------------------------

namespace {
class LocalStoreFile : public StoreFile {
public:
    LocalStoreFile(QString path, QThreadPool* pool, QObject* context)
        : path_(std::move(path)), pool_(pool), ctx_(context) {}

    void read(Callback<QByteArray> done) override {
        QtConcurrent::run(pool_, [path = path_]() -> Result<QByteArray> {
            QFile f(path);
            if (!f.exists())
                return QByteArray();
            if (!f.open(QIODevice::ReadOnly))
                return fail(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
            return f.readAll();
        }).then(ctx_, [done](Result<QByteArray> r) { done(std::move(r)); });
    }

    // Written to a temporary file and renamed over the old one, so a crash or power loss never
    // leaves a torn file.
    void write(const QByteArray& bytes, Callback<Done> done) override {
        QtConcurrent::run(pool_, [path = path_, bytes]() -> Result<Done> {
            QDir().mkpath(QFileInfo(path).absolutePath());
            return writeFileAtomically(path, bytes, false);
        }).then(ctx_, [done](Result<Done> r) { done(std::move(r)); });
    }

    void keepAside(const QString& suffix, Callback<Done> done) override {
        QtConcurrent::run(pool_, [path = path_, suffix]() -> Result<Done> {
            QFile f(path);
            if (!f.exists())
                return Done{};
            if (QFileInfo(path).isDir()) // not a damaged file: nothing of ours to keep
                return fail(QStringLiteral("%1 is a folder").arg(path));
            const QString aside = path + suffix;
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = f.readAll();
                if (f.error() == QFileDevice::NoError)
                    return writeFileAtomically(aside, bytes, false);
            }
            // What cannot be read can still be moved out of the way whole.
            std::error_code ec;
            std::filesystem::rename(QFile::encodeName(path).toStdString(),
                                    QFile::encodeName(aside).toStdString(), ec);
            if (ec)
                return fail(QStringLiteral("cannot keep %1 aside: %2")
                                .arg(path, QString::fromStdString(ec.message())));
            syncFolder(QFileInfo(path).absolutePath());
            return Done{};
        }).then(ctx_, [done](Result<Done> r) { done(std::move(r)); });
    }

private:
    QString path_;
    QThreadPool* pool_;
    QPointer<QObject> ctx_;
};
} // namespace

LocalStoreService::LocalStoreService(QString appData, QObject* parent)
    : QObject(parent), appData_(std::move(appData)) {
    writer_.setMaxThreadCount(1);
}

LocalStoreService::~LocalStoreService() {
    writer_.waitForDone();
}

Result<std::shared_ptr<StoreFile>> LocalStoreService::open(const QString& name) {
    // A store is a file directly in the app-data folder; a name cannot point anywhere else.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name == QLatin1String("..") || name == QLatin1String(".") || name.contains(QChar(0)))
        return fail(QStringLiteral("store name refused: ") + name);
    return std::shared_ptr<StoreFile>(
        std::make_shared<LocalStoreFile>(appData_ + QLatin1Char('/') + name, &writer_, this));
}

QString LocalPathService::join(const QStringList& parts) const {
    return QDir::cleanPath(parts.join(QLatin1Char('/')));
}

Result<QString> LocalMediaUrls::mediaUrl(const QString& absolutePath) const {
    if (!QDir::isAbsolutePath(absolutePath) || !FolderGuard::inside(media_, absolutePath))
        return fail(QStringLiteral("not a cached media file: ") + absolutePath);
    return QUrl::fromLocalFile(QDir::cleanPath(absolutePath)).toString();
}

// --- cookies and HTTP -----------------------------------------------------------------------

PersistentCookieJar::PersistentCookieJar(QString path, QObject* parent)
    : QNetworkCookieJar(parent), path_(std::move(path)) {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QFile f(path_);
    if (!f.exists()) {
        if (f.open(QIODevice::WriteOnly))
            f.close();
    } else if (f.open(QIODevice::ReadOnly)) {
        QList<QNetworkCookie> cookies;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                cookies += QNetworkCookie::parseCookies(line);
        setAllCookies(cookies);
    }
    saveSoon_.setSingleShot(true);
    saveSoon_.setInterval(500);
    connect(&saveSoon_, &QTimer::timeout, this, &PersistentCookieJar::saveNow);
}

bool PersistentCookieJar::setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) {
    const bool changed = QNetworkCookieJar::setCookiesFromUrl(cookies, url);
    if (changed)
        saveSoon_.start();
    return changed;
}

void PersistentCookieJar::saveNow() {
    QByteArray text;
    for (const QNetworkCookie& c : allCookies())
        if (!c.isSessionCookie())
            text += c.toRawForm(QNetworkCookie::Full) + '\n';
    (void)QtConcurrent::run([path = path_, text] { (void)writeFileAtomically(path, text, true); });
}

namespace {
// The errors Qt derives from an HTTP status (4xx, 5xx), as opposed to the transport's.
bool isStatusError(QNetworkReply::NetworkError e) {
    return (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError) ||
           (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError) ||
           e == QNetworkReply::ProtocolInvalidOperationError;
}

class NetworkReply : public HttpReply {
public:
    explicit NetworkReply(QNetworkReply* reply) : reply_(reply) {
        reply_->setParent(this);
        connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { announce(); });
        connect(reply_, &QNetworkReply::readyRead, this, [this] {
            announce();
            if (!paused_)
                deliver();
        });
        connect(reply_, &QNetworkReply::finished, this, [this] {
            if (aborted_)
                return;
            announce();
            finishedWhilePaused_ = paused_;
            if (paused_)
                return; // told when resumed
            deliver();
            end();
        });
    }
    void setPaused(bool paused) override {
        if (paused == paused_)
            return;
        paused_ = paused;
        if (paused_ || aborted_)
            return;
        deliver();
        if (finishedWhilePaused_ && !paused_)
            end();
    }
    void abort() override {
        if (aborted_)
            return;
        aborted_ = true;
        if (reply_->isFinished())
            return; // nothing left to cancel, and the end was already told
        reply_->abort();
        emit failed(QStringLiteral("aborted"));
    }
    int status() const override {
        return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    QString contentType() const override { return QString::fromLatin1(reply_->rawHeader("Content-Type")); }

private:
    void deliver() {
        const QByteArray bytes = reply_->readAll();
        if (!bytes.isEmpty() && !aborted_)
            emit chunk(bytes);
    }
    void end() {
        if (aborted_)
            return;
        // An HTTP answer is an answer, whatever its status; a transport failure fails, also one
        // after the headers (a body cut off is no body).
        if (reply_->error() == QNetworkReply::NoError || (status() > 0 && isStatusError(reply_->error())))
            emit finished();
        else
            emit failed(reply_->errorString());
    }
    void announce() {
        if (announced_ || aborted_ || status() <= 0)
            return;
        announced_ = true;
        emit headersReceived(status());
    }
    QNetworkReply* reply_;
    bool announced_ = false;
    bool aborted_ = false;
    bool paused_ = false;
    bool finishedWhilePaused_ = false;
};
} // namespace

NetworkHttpService::NetworkHttpService(QString localData, QObject* parent) : QObject(parent) {
    nam_.setCookieJar(new PersistentCookieJar(localData + QStringLiteral("/.cookies"), &nam_));
}

Result<HttpReply*> NetworkHttpService::request(const HttpRequest& r) {
    // Read as browsers do: a space, "|", "{", quotes or "^" in a path are sent percent-encoded.
    const QUrl url(r.url.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return fail(QStringLiteral("URL refused (http and https only): ") + r.url);
    QNetworkRequest req(url);
    for (const auto& [name, value] : r.headers)
        req.setRawHeader(name, value);
    // A request with a body starts on a deferred path that ignores the read buffer limit set
    // below (Qt 6.4); body-less requests, media downloads among them, take the direct path.
    QNetworkReply* reply = nullptr;
    if (r.body.isEmpty() && r.method == "GET")
        reply = nam_.get(req);
    else if (r.body.isEmpty())
        reply = nam_.sendCustomRequest(req, r.method);
    else
        reply = nam_.sendCustomRequest(req, r.method, r.body);
    // Bodies are passed on as they arrive; the buffer stays small whatever the body's size.
    reply->setReadBufferSize(1 << 20);
    return static_cast<HttpReply*>(new NetworkReply(reply));
}

void ProcessRestartService::restart() {
    QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
    QCoreApplication::exit(0);
}

// --- secrets --------------------------------------------------------------------------------

namespace {
const QString kSealedPrefix = QStringLiteral("sealed:v1:");
}

LocalHost::LocalHost(const QString& appData, const QString& localData)
    : store(appData), files(appData), http(localData), paths(appData), mediaUrls(appData) {
#ifdef Q_OS_WIN
    secrets = std::make_unique<DpapiSecretProtector>();
#else
    secrets = std::make_unique<SodiumSecretProtector>(localData + QStringLiteral("/.secret-key"));
#endif
}

HostServices LocalHost::services() {
    return {&store, &files, &http, &restart, &paths, &mediaUrls, secrets.get()};
}

#ifdef Q_OS_WIN
namespace {
const QString kDpapiPrefix = QStringLiteral("dpapi:v1:");
}

Result<QString> DpapiSecretProtector::protect(const QString& plain) {
    const QByteArray bytes = plain.toUtf8();
    auto sealed = platform::protectForUser(std::string(bytes.constData(), size_t(bytes.size())));
    if (!sealed)
        return fail(QStringLiteral("the data protection service refused"));
    return kDpapiPrefix +
           QString::fromLatin1(QByteArray(sealed->data(), qsizetype(sealed->size())).toBase64());
}

bool DpapiSecretProtector::isProtected(const QString& stored) const {
    return stored.startsWith(kDpapiPrefix);
}

Result<QString> DpapiSecretProtector::unprotect(const QString& stored) {
    const QByteArray box = QByteArray::fromBase64(stored.mid(kDpapiPrefix.size()).toLatin1());
    auto plain = platform::unprotectForUser(std::string(box.constData(), size_t(box.size())));
    if (!plain)
        return fail(QStringLiteral("protected value does not open for this account"));
    return QString::fromUtf8(plain->data(), qsizetype(plain->size()));
}
#else

Result<QByteArray> SodiumSecretProtector::key(bool create) {
    if (!key_.isEmpty())
        return key_;
    if (sodium_init() < 0)
        return fail(QStringLiteral("libsodium unavailable"));
    QFile f(keyPath_);
    if (f.exists()) {
        if (!f.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read the secret key: ") + f.errorString());
        const QByteArray k = f.readAll();
        if (k.size() == crypto_secretbox_KEYBYTES)
            return key_ = k;
        if (!create)
            return fail(QStringLiteral("the secret key is damaged"));
        // Values sealed with it are lost either way; a new key lets the next save succeed.
        log::warn(QStringLiteral("[secrets] the secret key is damaged (%1 bytes); making a new one, "
                                 "stored secrets must be entered again")
                      .arg(k.size()));
    } else if (!create) {
        return fail(QStringLiteral("no secret key on this account"));
    }
    QDir().mkpath(QFileInfo(keyPath_).absolutePath());
    QByteArray k(crypto_secretbox_KEYBYTES, 0);
    randombytes_buf(k.data(), size_t(k.size()));
    // Private from the first byte on, and whole or not at all.
    auto written = writeFileAtomically(keyPath_, k, true);
    if (!written.ok())
        return fail(QStringLiteral("cannot write the secret key: ") + written.error());
    return key_ = k;
}

bool SodiumSecretProtector::isProtected(const QString& stored) const {
    return stored.startsWith(kSealedPrefix);
}

Result<QString> SodiumSecretProtector::protect(const QString& plain) {
    auto k = key(true);
    if (!k.ok())
        return Error{k.error()};
    const QByteArray msg = plain.toUtf8();
    QByteArray out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + msg.size(), 0);
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(msg.constData()), size_t(msg.size()), nonce,
                          reinterpret_cast<const unsigned char*>(k.value().constData()));
    return kSealedPrefix + QString::fromLatin1(out.toBase64());
}

Result<QString> SodiumSecretProtector::unprotect(const QString& stored) {
    if (!isProtected(stored))
        return fail(QStringLiteral("not a protected value"));
    auto k = key(false);
    if (!k.ok())
        return Error{k.error()};
    const QByteArray box = QByteArray::fromBase64(stored.mid(kSealedPrefix.size()).toLatin1());
    if (box.size() < int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return fail(QStringLiteral("protected value is damaged"));
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    QByteArray plain(box.size() - int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES), 0);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   size_t(box.size()) - crypto_secretbox_NONCEBYTES, nonce,
                                   reinterpret_cast<const unsigned char*>(k.value().constData())) != 0)
        return fail(QStringLiteral("protected value does not open with this account's key"));
    return QString::fromUtf8(plain);
}
#endif

} // namespace panoply::host
