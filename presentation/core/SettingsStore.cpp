#include "SettingsStore.h"

#include "JsonText.h"
#include "Log.h"

#include <QJsonDocument>

namespace panoply {

namespace {
const QString kConfig = stored::kConfig.name;
} // namespace

SettingsStore::SettingsStore(std::shared_ptr<StoreFile> file, SecretProtector* secrets, Timers* timers)
    : file_(std::move(file)), secrets_(secrets) {
    // ownTimers_ is declared before retryTimer_ in the class, so on destruction the slot cancels a
    // waiting retry while its timers still exist.
    if (!timers)
        ownTimers_ = std::make_unique<RealTimers>();
    retryTimer_.setTimers(timers ? timers : ownTimers_.get());
}

QJsonObject SettingsStore::readDocument(const QByteArray& bytes) const {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    QJsonObject map = doc.object();
    if (!map.value(kConfig).isObject() || !secrets_)
        return map;
    QJsonObject config = map.value(kConfig).toObject();
    for (const QLatin1String member : stored::kSecretMembers) {
        const QJsonValue v = config.value(member);
        if (!v.isString() || !secrets_->isProtected(v.toString()))
            continue; // absent, or a plain value from an earlier version: kept as it is
        auto plain = secrets_->unprotect(v.toString());
        if (plain.ok()) {
            config[member] = plain.value();
        } else {
            // Typically a file copied from another account or machine.
            log::warn(log::Area::App,
                      QStringLiteral("settings: stored %1 cannot be unprotected (%2); treated as absent")
                          .arg(member, plain.error()));
            config.remove(member);
        }
    }
    map[kConfig] = config;
    return map;
}

void SettingsStore::load(std::function<void()> done) {
    read(1, std::move(done));
}

void SettingsStore::read(int attempt, std::function<void()> done) {
    auto alive = lifetime_.token();
    file_->read([this, alive, attempt, done = std::move(done)](Result<QByteArray> r) {
        if (alive.expired())
            return;
        if (!r.ok() && attempt < kReadAttempts) {
            log::warn(log::Area::App, QStringLiteral("settings: %1; trying again").arg(r.error()));
            retryTimer_.start(kReadRetryMs, [this, attempt, done] { read(attempt + 1, done); });
            return;
        }
        if (!r.ok()) {
            log::warn(log::Area::App,
                      QStringLiteral("settings: %1; starting empty, the file is kept as settings.json%2")
                          .arg(r.error(), kDamagedSuffix));
            keepAside_ = true;
        } else if (!r.value().isEmpty()) {
            const QJsonDocument doc = QJsonDocument::fromJson(r.value());
            if (!doc.isObject()) {
                log::warn(log::Area::App,
                          QStringLiteral("settings: settings.json is damaged; starting empty, the file is "
                                         "kept as settings.json%1")
                              .arg(kDamagedSuffix));
                keepAside_ = true;
            }
        }
        map_ = r.ok() ? readDocument(r.value()) : QJsonObject();
        loaded_ = true;
        if (done)
            done();
    });
}

SettingsStore::~SettingsStore() {
    if (!dirty_ || !loaded_)
        return;
    auto text = fileText();
    if (!text.ok()) {
        log::warn(log::Area::App, QStringLiteral("settings save failed: ") + text.error());
        return;
    }
    ++writesStarted_;
    file_->write(text.value(), [](Result<Done> r) {
        if (!r.ok())
            log::warn(log::Area::App, QStringLiteral("settings save failed: ") + r.error());
    });
}

QJsonValue SettingsStore::get(const QString& key) const {
    const QJsonValue v = map_.value(key);
    return v.isUndefined() ? QJsonValue(QJsonValue::Null) : v;
}

bool SettingsStore::flag(const stored::FlagKey& key) const {
    const QJsonValue v = map_.value(key.name);
    return v.isBool() ? v.toBool() : key.fallback;
}

void SettingsStore::set(const QString& key, const QJsonValue& value, Callback<Done> done) {
    map_[key] = value;
    save(key, std::move(done));
}

void SettingsStore::remove(const QString& key, Callback<Done> done) {
    map_.remove(key);
    save(key, std::move(done));
}

Result<QByteArray> SettingsStore::fileText() const {
    QJsonObject out = map_;
    if (out.value(kConfig).isObject() && secrets_) {
        QJsonObject config = out.value(kConfig).toObject();
        for (const QLatin1String member : stored::kSecretMembers) {
            const QJsonValue v = config.value(member);
            if (!v.isString() || v.toString().isEmpty())
                continue;
            auto sealed = secrets_->protect(v.toString());
            if (!sealed.ok())
                return fail(QStringLiteral("cannot protect %1: %2").arg(member, sealed.error()));
            config[member] = sealed.value();
        }
        out[kConfig] = config;
    }
    return json::settingsText(out);
}

void SettingsStore::save(const QString& key, Callback<Done> done) {
    // A change of the same key still waiting is replaced before it was written: the newer value
    // is what the file will hold. Answered once the list is in order again, since its caller may
    // change the store from inside the answer.
    std::vector<Callback<Done>> replaced;
    std::erase_if(waiting_, [&](auto& w) {
        if (w.first == key && w.second)
            replaced.push_back(std::move(w.second));
        return !w.second;
    });
    waiting_.emplace_back(key, std::move(done));
    dirty_ = true;
    if (!writing_)
        writeNow();
    for (auto& older : replaced)
        older(Done{});
}

void SettingsStore::writeNow() {
    dirty_ = false;
    auto callers = std::move(waiting_);
    waiting_.clear();
    auto answer = [](std::vector<std::pair<QString, Callback<Done>>>& callers, const Result<Done>& r) {
        for (auto& [key, done] : callers)
            if (done)
                done(r);
    };
    auto text = fileText();
    if (!text.ok()) {
        // Never fall back to writing a secret in the clear.
        answer(callers, Error{text.error()});
        return;
    }
    if (keepAside_) {
        // Before the first save replaces what could not be read, so an operator can recover it.
        keepAside_ = false;
        file_->keepAside(kDamagedSuffix, [](Result<Done> r) {
            if (!r.ok())
                log::warn(log::Area::App, QStringLiteral("settings: ") + r.error());
        });
    }
    writing_ = true;
    ++writesStarted_;
    auto alive = lifetime_.token();
    file_->write(text.value(), [this, alive, answer, callers = std::move(callers)](Result<Done> r) mutable {
        if (!r.ok())
            log::warn(log::Area::App, QStringLiteral("settings save failed: ") + r.error());
        answer(callers, r); // changes these make go into the next write
        if (alive.expired())
            return;
        writing_ = false;
        if (dirty_)
            writeNow();
    });
}

} // namespace panoply
