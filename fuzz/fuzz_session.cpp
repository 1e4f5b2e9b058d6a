// One session message into the controller, with every host service in memory and the time on
// a manual clock: the first bytes script how the fake server answers each medium (status, body
// size against the declared one, a connection cut off mid-body), the rest is the message. The
// controller downloads, stores, builds and prunes; nothing may crash, leak or hang.

#include "DateTime.h"
#include "FrameTicker.h"
#include "FuzzSupport.h"
#include "Node.h"
#include "ScreenApp.h"
#include "ServiceScope.h"
#include "TextureCache.h"
#include "Timers.h"
#include "VideoPlayer.h"

#include <QJsonDocument>
#include <QTimer>

#include <map>

using namespace panoply;

namespace {

// The first four bytes of the current input. They are global because FakeHttp reads them at each
// request, and each input that gets past the length check replaces them.
QByteArray script;

// Every answer comes from a zero timer, so a callback runs in a later turn of the event loop and
// not inside the call that asked for it.
class MemStoreFile : public StoreFile {
public:
    QByteArray bytes;
    void read(Callback<QByteArray> done) override {
        // The bytes are taken when the timer fires, so a write made after this call is still seen.
        // The timer holds a bare pointer: the file must outlive the queued answer, which the map
        // in MemStore sees to.
        QTimer::singleShot(0, [this, done] { done(bytes); });
    }
    void write(const QByteArray& b, Callback<Done> done) override {
        bytes = b;
        QTimer::singleShot(0, [done] { done(Done{}); });
    }
    void keepAside(const QString&, Callback<Done> done) override {
        QTimer::singleShot(0, [done] { done(Done{}); });
    }
};

class MemStore : public StoreService {
public:
    std::map<QString, std::shared_ptr<MemStoreFile>> files;
    Result<std::shared_ptr<StoreFile>> open(const QString& name) override {
        // The first open of a name inserts an empty pointer that is filled below; later opens get
        // the same file, so what was written reads back within one input.
        auto& f = files[name];
        if (!f)
            f = std::make_shared<MemStoreFile>();
        return std::shared_ptr<StoreFile>(f);
    }
};

// Appended data stays in the sink until commit copies it into the shared map, so a sink that is
// discarded or just dropped leaves no file behind. The map must outlive the sink.
class MemSink : public FileSink {
public:
    MemSink(std::map<QString, QByteArray>* files, QString path) : files_(files), path_(std::move(path)) {}
    void append(const QByteArray& b) override { data_ += b; }
    qint64 pendingBytes() const override { return 0; }
    bool failed() const override { return false; }
    QString error() const override { return {}; }
    void commit(Callback<Done> done) override {
        (*files_)[path_] = data_;
        QTimer::singleShot(0, [done] { done(Done{}); });
    }
    void discard() override {}

private:
    std::map<QString, QByteArray>* files_;
    QString path_;
    QByteArray data_;
};

class MemFiles : public FileService {
public:
    std::map<QString, QByteArray> files;
    // The result is computed by the caller and copied here, so it shows the files as they were at
    // the call. Callers name T because it cannot be deduced from a plain value such as a bool.
    template <typename T> void later(Callback<T> done, Result<T> r) {
        QTimer::singleShot(0, [done, r] { done(r); });
    }
    void exists(const QString& p, Callback<bool> done) override { later<bool>(done, files.count(p) > 0); }
    void makeDirs(const QString&, Callback<Done> done) override { later<Done>(done, Done{}); }
    // Folders exist only as prefixes of paths: listing "/app/m" gives "/app/m/a" as "a" and
    // "/app/m/s/b" as "s/b", while "/app/m2/a" does not match because of the added slash.
    void list(const QString& p, Callback<std::vector<FileEntry>> done) override {
        std::vector<FileEntry> out;
        for (auto& [path, data] : files)
            if (path.startsWith(p + '/'))
                out.push_back({path.mid(p.size() + 1), true, data.size()});
        later<std::vector<FileEntry>>(done, out);
    }
    void size(const QString& p, Callback<qint64> done) override {
        // A missing file has size 0 and is no error. It is looked up with count first, since
        // files[p] alone would create it.
        later<qint64>(done, files.count(p) ? qint64(files[p].size()) : qint64(0));
    }
    void write(const QString& p, const QByteArray& b, Callback<Done> done) override {
        files[p] = b;
        later<Done>(done, Done{});
    }
    void remove(const QString& p, Callback<Done> done) override {
        files.erase(p);
        later<Done>(done, Done{});
    }
    Result<std::shared_ptr<FileSink>> openSink(const QString& p) override {
        return std::shared_ptr<FileSink>(std::make_shared<MemSink>(&files, p));
    }
};

// Answers by the script: one byte per request, in turn.
class FakeReply : public HttpReply {
public:
    FakeReply(uint8_t how, QObject* parent) : HttpReply(parent) {
        // Put off by one turn so that the requester can connect to the signals first. With the
        // reply as context, one deleted before then plays nothing.
        QTimer::singleShot(0, this, [this, how] { play(how); });
    }
    void abort() override { aborted_ = true; }
    int status() const override { return status_; }
    QString contentType() const override { return QStringLiteral("image/png"); }
    void setPaused(bool) override {}

private:
    // Example: 0x9C is 156, and 156 % 6 = 0 gives status 200; 156 >> 3 = 19, and 19 % 4 = 3 gives
    // 70000 bytes, sent as 17 chunks of 4096 and one of 368; the top bit is set, so it ends in
    // failed. A slot may call abort during any emit, hence the check after each one.
    void play(uint8_t how) {
        if (aborted_)
            return;
        static const int statuses[] = {200, 200, 204, 404, 500, 0};
        status_ = statuses[how % 6];
        if (status_ == 0) {
            emit failed(QStringLiteral("refused"));
            return;
        }
        emit headersReceived(status_);
        if (aborted_)
            return;
        static const int sizes[] = {0, 10, 1000, 70000};
        const int body = sizes[(how >> 3) % 4];
        for (int sent = 0; sent < body && !aborted_; sent += 4096)
            emit chunk(QByteArray(std::min(4096, body - sent), 'm'));
        if (aborted_)
            return;
        if (how & 0x80)
            emit failed(QStringLiteral("connection closed"));
        else
            emit finished();
    }
    int status_ = 0;
    bool aborted_ = false;
};

class FakeHttp : public HttpService {
public:
    int next = 0;
    QObject owner;
    Result<HttpReply*> request(const HttpRequest&) override {
        // The script repeats: the fifth request is answered like the first. The cast keeps the
        // byte in 0 to 255, which the remainder and shift in play rely on.
        const uint8_t how = script.isEmpty() ? 0 : uint8_t(script[next++ % script.size()]);
        // The owner as parent frees the replies that nobody deleted when the fake server goes, at
        // the end of the input.
        return static_cast<HttpReply*>(new FakeReply(how, &owner));
    }
};

class Paths : public PathService {
public:
    QString appDataFolder() const override { return QStringLiteral("/app"); }
    QString join(const QStringList& parts) const override { return parts.join('/'); }
};

class Urls : public MediaUrlService {
public:
    Result<QString> mediaUrl(const QString& p) const override { return QStringLiteral("file://") + p; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ensureApp(true);
    // Nothing an input does may depend on the wall clock: a crash found is repeated.
    scene::setDateTimeSource([] { return QDateTime(QDate(2024, 6, 2), QTime(13, 5, 0)); });
    if (size < 4)
        return 0;
    script = fuzz::bytes(data, 4);
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(fuzz::bytes(data + 4, size - 4), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return 0;

    // The fakes, clock and stage are declared outside the block below, so they outlive the app and
    // the answers still queued when it ends.
    MemStore store;
    MemFiles files;
    FakeHttp http;
    Paths paths;
    Urls urls;
    ManualTimers clock;
    stage::Node root;
    stage::FrameTicker ticker;
    ticker.setManual(true);
    stage::TextureCache textures;
    textures.setSourceRules([](const QString&) { return false; }, nullptr, nullptr);
    {
        HostServices services;
        services.store = &store;
        services.files = &files;
        services.http = &http;
        services.paths = &paths;
        services.mediaUrls = &urls;
        // As the presentation does: what the fakes answer after the app has gone is dropped.
        ServiceScope scope(services);
        ScreenApp::Parts parts;
        parts.stage = {&root, &ticker, &textures, [] { return scene::Metrics::of(1280, 720, 1); }};
        parts.services = scope.services();
        parts.timers = &clock;
        // The same draws, no media backend's threads, no mount cut by the machine's speed.
        parts.tuneScene = [](scene::SceneDeps& deps) {
            deps.random = std::make_shared<scene::RandomEngine>(1);
            deps.videoPlayers = [](stage::VideoNode*) { return stage::makeSilentVideoPlayer(); };
            deps.slicedMount = false;
        };
        ScreenApp app(std::move(parts));
        bool booted = false;
        // Set whether the boot succeeded or failed; the message is handed over in either case,
        // even if no answer came within the 20 rounds.
        app.boot([&](Result<Done>) { booted = true; });
        for (int i = 0; i < 20 && !booted; ++i)
            QCoreApplication::processEvents();
        app.pipeline().handleConfig(doc.object());
        // A simulated quarter of an hour, in the steps the timers ask for.
        for (int step = 0; step < 60 && clock.now() < 15 * 60 * 1000; ++step) {
            // Store, file and reply answers each take a turn of the loop, so several rounds let a
            // chain of them move on before the time does.
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents();
            const qint64 due = clock.nextDue();
            // At least 1 ms, so a timer due now cannot hold the clock still. With nothing due, 60
            // steps of 1000 ms cover one minute, and the step count ends the loop.
            clock.advance(due < 0 ? 1000 : std::max<qint64>(due, 1));
        }
    }
    // Runs the answers still queued while the fakes they point to are alive.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // The app must have taken its scenes off the stage as it was destroyed, including one still
    // mounting.
    FUZZ_CHECK(root.childCount() == 0);
    return 0;
}
