/*
 * Puts a thin wrapper around the host's file, store, HTTP and update services, so that one owner
 * can stop hearing from them all at once. Calls go straight to the inner service, and completions
 * come back through Guard::wrap, which checks a weak token before passing them on. HTTP works by
 * reply objects instead of completions, so its wrapper remembers the replies and cuts them off
 * when destroyed.
 */
#include "ServiceScope.h"

namespace panoply {

namespace {

// Handed out as a shared pointer, so a caller may hold it longer than the scope. It shares
// ownership of the inner sink and has its own copy of the guard, so it needs nothing from Files
// once made.
class ScopedSink : public FileSink {
public:
    ScopedSink(std::shared_ptr<FileSink> inner, ServiceScope::Guard guard)
        : inner_(std::move(inner)), guard_(std::move(guard)) {}
    void append(const QByteArray& bytes) override { inner_->append(bytes); }
    qint64 pendingBytes() const override { return inner_->pendingBytes(); }
    bool failed() const override { return inner_->failed(); }
    QString error() const override { return inner_->error(); }
    void commit(Callback<Done> done) override { inner_->commit(guard_.wrap(std::move(done))); }
    void discard() override { inner_->discard(); }

private:
    std::shared_ptr<FileSink> inner_;
    ServiceScope::Guard guard_;
};

// Like ScopedSink it can outlive the service that opened it. A write asked for is still passed on
// after the scope ends, with its answer dropped.
class ScopedStoreFile : public StoreFile {
public:
    ScopedStoreFile(std::shared_ptr<StoreFile> inner, ServiceScope::Guard guard)
        : inner_(std::move(inner)), guard_(std::move(guard)) {}
    void read(Callback<QByteArray> done) override { inner_->read(guard_.wrap(std::move(done))); }
    void write(const QByteArray& bytes, Callback<Done> done) override {
        inner_->write(bytes, guard_.wrap(std::move(done)));
    }
    void keepAside(const QString& suffix, Callback<Done> done) override {
        inner_->keepAside(suffix, guard_.wrap(std::move(done)));
    }

private:
    std::shared_ptr<StoreFile> inner_;
    ServiceScope::Guard guard_;
};

} // namespace

class ServiceScope::Files : public FileService {
public:
    Files(FileService* inner, Guard guard) : inner_(inner), guard_(std::move(guard)) {}
    void exists(const QString& path, Callback<bool> done) override {
        inner_->exists(path, guard_.wrap(std::move(done)));
    }
    void makeDirs(const QString& path, Callback<Done> done) override {
        inner_->makeDirs(path, guard_.wrap(std::move(done)));
    }
    void list(const QString& path, Callback<std::vector<FileEntry>> done) override {
        inner_->list(path, guard_.wrap(std::move(done)));
    }
    void size(const QString& path, Callback<qint64> done) override {
        inner_->size(path, guard_.wrap(std::move(done)));
    }
    void write(const QString& path, const QByteArray& bytes, Callback<Done> done) override {
        inner_->write(path, bytes, guard_.wrap(std::move(done)));
    }
    void remove(const QString& path, Callback<Done> done) override {
        inner_->remove(path, guard_.wrap(std::move(done)));
    }
    Result<std::shared_ptr<FileSink>> openSink(const QString& path) override {
        // The open answers at once, so there is no completion to wrap here; the guard goes into
        // the sink, whose later commit needs it.
        auto sink = inner_->openSink(path);
        if (!sink.ok())
            return sink;
        return std::shared_ptr<FileSink>(std::make_shared<ScopedSink>(sink.value(), guard_));
    }

private:
    FileService* inner_;
    Guard guard_;
};

class ServiceScope::Store : public StoreService {
public:
    Store(StoreService* inner, Guard guard) : inner_(inner), guard_(std::move(guard)) {}
    Result<std::shared_ptr<StoreFile>> open(const QString& name) override {
        auto file = inner_->open(name);
        if (!file.ok())
            return file;
        return std::shared_ptr<StoreFile>(std::make_shared<ScopedStoreFile>(file.value(), guard_));
    }

private:
    StoreService* inner_;
    Guard guard_;
};

class ServiceScope::Http : public HttpService {
public:
    explicit Http(HttpService* inner) : inner_(inner) {}
    ~Http() override {
        for (auto& reply : replies_) {
            if (!reply)
                continue;
            // Nothing of the presentation may hear from it again.
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            reply->abort();
            // Deleted later and not on the spot, as the scope may be ending inside a slot called
            // by this very reply.
            reply->deleteLater();
        }
    }
    Result<HttpReply*> request(const HttpRequest& request) override {
        auto reply = inner_->request(request);
        if (reply.ok()) {
            // Replies deleted since the last request have turned their QPointer null; dropping
            // them here keeps the list from growing with each request made.
            std::erase_if(replies_, [](const QPointer<HttpReply>& r) { return r.isNull(); });
            replies_.emplace_back(reply.value());
        }
        return reply;
    }

private:
    HttpService* inner_;
    std::vector<QPointer<HttpReply>> replies_;
};

// The update's answers and download events reach this presentation only while it lives.
class ServiceScope::Updater : public AppUpdater {
public:
    Updater(AppUpdater* inner, Guard guard) : inner_(inner), guard_(std::move(guard)) {}
    void check(Callback<std::optional<QString>> done) override {
        inner_->check(guard_.wrap(std::move(done)));
    }
    void downloadAndInstall(std::function<void(const Event&)> events, Callback<Done> done) override {
        // Events arrive as plain Event values and not as a Result, so Guard::wrap does not fit and
        // the token is tested by hand.
        inner_->downloadAndInstall(
            [alive = guard_.alive, events = std::move(events)](const Event& e) {
                if (!alive.expired() && events)
                    events(e);
            },
            guard_.wrap(std::move(done)));
    }

private:
    AppUpdater* inner_;
    Guard guard_;
};

// Starts from a copy of the inner set and swaps in a wrapper for each of the four services
// present. An absent one stays null for callers that test for it, and any other member of the set
// passes through unwrapped.
ServiceScope::ServiceScope(HostServices inner) : scoped_(inner) {
    const Guard guard{lifetime_.token()};
    if (inner.files) {
        files_ = std::make_unique<Files>(inner.files, guard);
        scoped_.files = files_.get();
    }
    if (inner.store) {
        store_ = std::make_unique<Store>(inner.store, guard);
        scoped_.store = store_.get();
    }
    if (inner.http) {
        http_ = std::make_unique<Http>(inner.http);
        scoped_.http = http_.get();
    }
    if (inner.updater) {
        updater_ = std::make_unique<Updater>(inner.updater, guard);
        scoped_.updater = updater_.get();
    }
}

ServiceScope::~ServiceScope() {
    // Done before the members are destroyed, so that a completion set off while the wrappers are
    // torn down already finds the token expired.
    lifetime_.end();
}

} // namespace panoply
