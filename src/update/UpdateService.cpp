#include "UpdateService.h"

#include "Minisign.h"
#include "NetworkAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>

#include <algorithm>
#include <QUrl>

namespace panoply::update {

namespace {

// The version as a URL part: control characters, "+" and non-ASCII bytes percent-encoded.
QString encodedVersion(const QString& version) {
    QString out;
    for (const char c : version.toUtf8()) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f || b == '+' || b >= 0x80)
            out += QStringLiteral("%%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        else
            out += QLatin1Char(c);
    }
    return out;
}

} // namespace

QString bundleTypeFor(const QString& executable, const QString& builtIn) {
    static const QStringList kKinds = {QStringLiteral("nsis"), QStringLiteral("msi"), QStringLiteral("deb"),
                                       QStringLiteral("rpm"), QStringLiteral("appimage")};
    const QDir bin = QFileInfo(executable).absoluteDir();
    for (const QString& place :
         {QStringLiteral("bundle-type"), QStringLiteral("../share/panoply/bundle-type")}) {
        QFile recorded(bin.filePath(place));
        if (recorded.open(QIODevice::ReadOnly)) {
            const QString kind = QString::fromUtf8(recorded.read(64)).trimmed();
            if (kKinds.contains(kind))
                return kind;
        }
    }
    return kKinds.contains(builtIn) ? builtIn : QStringLiteral("unknown");
}

QString endpointAddress(const QString& endpoint, const UpdateSettings& s) {
    QString url = endpoint;
    const std::pair<const char*, QString> values[] = {{"current_version", encodedVersion(s.currentVersion)},
                                                      {"target", s.target},
                                                      {"arch", s.arch},
                                                      {"bundle_type", s.bundleType}};
    for (const auto& [name, value] : values)
        url.replace(QStringLiteral("%7B%7B%1%7D%7D").arg(QLatin1String(name)), value);
    for (const auto& [name, value] : values)
        url.replace(QStringLiteral("{{%1}}").arg(QLatin1String(name)), value);
    return url;
}

UpdateService::UpdateService(UpdateSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), net_(net::makeAccessManager()) {
    if (!settings_.timers) {
        ownTimers_ = std::make_unique<RealTimers>();
        settings_.timers = ownTimers_.get();
    }
}

void UpdateService::watchActivity(QNetworkReply* reply, const std::shared_ptr<bool>& stalled) {
    auto slot = std::make_shared<TimerSlot>(settings_.timers);
    QPointer<QNetworkReply> watched(reply);
    auto arm = [slot, watched, stalled] {
        slot->start(kInactivityMs, [watched, stalled] {
            *stalled = true;
            if (watched)
                watched->abort();
        });
    };
    arm();
    connect(reply, &QNetworkReply::metaDataChanged, this, arm);
    connect(reply, &QNetworkReply::readyRead, this, arm);
    connect(reply, &QNetworkReply::finished, this, [slot] { slot->cancel(); });
}

Result<std::unique_ptr<UpdateService>> UpdateService::create(UpdateSettings settings, QObject* parent) {
    for (const QString& e : settings.endpoints)
        if (QUrl(e).scheme() != QLatin1String("https"))
            return fail(updatetext::kInsecure);
    if (auto key = checkPublicKey(settings.publicKey); !key.ok())
        return fail(key.error());
    return std::unique_ptr<UpdateService>(new UpdateService(std::move(settings), parent));
}

QNetworkRequest UpdateService::request(const QUrl& url, const char* accept) const {
    QNetworkRequest req(url);
    req.setRawHeader("Accept", accept);
    req.setHeader(QNetworkRequest::UserAgentHeader,
                  QStringLiteral("panoply-updater/%1").arg(settings_.currentVersion));
    req.setTransferTimeout(0); // no time limit
    req.setSslConfiguration(net::tls(settings_.extraCertificatesPem));
    return req;
}

void UpdateService::check(Callback<std::optional<UpdateInfo>> done) {
    tryEndpoint(0, std::nullopt, std::move(done));
}

void UpdateService::tryEndpoint(int index, std::optional<QString> remembered,
                                Callback<std::optional<UpdateInfo>> done) {
    if (index >= settings_.endpoints.size()) {
        done(fail(remembered.value_or(updatetext::kNoRelease)));
        return;
    }
    QNetworkReply* reply =
        net_->get(request(QUrl(endpointAddress(settings_.endpoints[index], settings_)), "application/json"));
    auto stalled = std::make_shared<bool>(false);
    auto tooLarge = std::make_shared<bool>(false);
    watchActivity(reply, stalled);
    // The manifest is read as it comes, up to its limit; the transport holds no more than that
    // for us meanwhile (unbounded, it would take in an endless body as fast as the host sends).
    reply->setReadBufferSize(kMaxManifestBytes);
    auto body = std::make_shared<QByteArray>();
    connect(reply, &QNetworkReply::readyRead, this, [reply, body, tooLarge] {
        if (*tooLarge)
            return;
        const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        *body += reply->readAll();
        if (declared > kMaxManifestBytes || body->size() > kMaxManifestBytes) {
            *tooLarge = true;
            body->clear();
            reply->abort();
        }
    });
    connect(
        reply, &QNetworkReply::finished, this,
        lifetime_.wrap([this, reply, index, remembered, done, body, stalled, tooLarge] {
            reply->deleteLater();
            if (*stalled || *tooLarge) {
                tryEndpoint(index + 1, *stalled ? updatetext::kStalled : updatetext::kManifestTooLarge, done);
                return;
            }
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 0 && reply->error() != QNetworkReply::NoError) {
                tryEndpoint(index + 1, reply->errorString(), done);
                return;
            }
            if (status < 200 || status > 299) {
                tryEndpoint(index + 1, remembered, done);
                return;
            }
            if (status == 204) {
                done(std::optional<UpdateInfo>());
                return;
            }
            *body += reply->readAll();
            if (body->size() > kMaxManifestBytes) {
                tryEndpoint(index + 1, updatetext::kManifestTooLarge, done);
                return;
            }
            auto verdict = judgeManifest(*body);
            if (auto* next = std::get_if<TryNext>(&verdict))
                tryEndpoint(index + 1, next->reason ? next->reason : remembered, done);
            else
                done(std::move(std::get<Result<std::optional<UpdateInfo>>>(verdict)));
        }));
}

std::variant<UpdateService::TryNext, Result<std::optional<UpdateInfo>>>
UpdateService::judgeManifest(const QByteArray& body) const {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError)
        return fail(QStringLiteral("the updater response is not JSON: ") + err.errorString());
    auto release = parseManifest(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
    if (!release.ok())
        return TryNext{release.error()};
    const Release& r = release.value();
    // The entry is looked for even when the release is not newer.
    auto entry = entryFor(r, platformKeys(settings_.target, settings_.arch, settings_.bundleType));
    if (!entry.ok())
        return fail(entry.error());
    // Only the installer's signature is checked: its address must not let anyone on the way
    // answer instead (an endless body, a stall).
    if (QUrl(entry.value().url).scheme() != QLatin1String("https"))
        return fail(updatetext::kInsecureInstaller);
    const auto current = SemVer::parse(settings_.currentVersion);
    if (current && compare(r.version, *current) <= 0)
        return Result<std::optional<UpdateInfo>>(std::optional<UpdateInfo>());
    return Result<std::optional<UpdateInfo>>(std::optional<UpdateInfo>(
        UpdateInfo{settings_.currentVersion, r.version.toString(), r.pubDate, r.notes, r.raw, entry.value()}));
}

void UpdateService::download(const UpdateInfo& update, std::function<void(const DownloadEvent&)> events,
                             Callback<QByteArray> done) {
    if (QUrl(update.entry.url).scheme() != QLatin1String("https")) {
        done(fail(updatetext::kInsecureInstaller));
        return;
    }
    QNetworkReply* reply = net_->get(request(QUrl(update.entry.url), "application/octet-stream"));
    auto body = std::make_shared<QByteArray>();
    auto started = std::make_shared<bool>(false);
    auto stalled = std::make_shared<bool>(false);
    auto tooLarge = std::make_shared<bool>(false);
    watchActivity(reply, stalled);
    auto statusOk = [reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 200 && status <= 299;
    };
    const qint64 cap = settings_.maxInstallerBytes;
    // Read as it comes: the transport holds at most a few MiB for us meanwhile, so a body past
    // the limit is refused having taken in little more than the limit.
    reply->setReadBufferSize(std::min(cap, qint64(4) << 20));
    connect(reply, &QNetworkReply::readyRead, this,
            lifetime_.wrap([reply, body, started, events, statusOk, tooLarge, cap] {
                if (!statusOk() || *tooLarge)
                    return;
                bool whole = false;
                const QByteArray length = reply->rawHeader("Content-Length");
                const qint64 total = length.toLongLong(&whole);
                const bool declared = whole && !length.isEmpty() && total >= 0;
                // Refused as soon as it is known to be too large: by its stated size, else by what came.
                if ((declared && total > cap) || body->size() + reply->bytesAvailable() > cap) {
                    *tooLarge = true;
                    body->clear();
                    reply->abort();
                    return;
                }
                const QByteArray piece = reply->readAll();
                if (piece.isEmpty())
                    return;
                if (!*started) {
                    *started = true;
                    DownloadEvent s{DownloadEvent::Kind::Started, std::nullopt, 0};
                    if (declared)
                        s.total = total;
                    events(s);
                }
                body->append(piece);
                events(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, piece.size()});
            }));
    connect(reply, &QNetworkReply::finished, this,
            lifetime_.wrap([this, reply, body, started, events, done, statusOk, stalled, tooLarge,
                            signature = update.entry.signature, version = update.version,
                            url = update.entry.url] {
                reply->deleteLater();
                if (*stalled || *tooLarge) {
                    done(fail(*stalled ? updatetext::kStalled : updatetext::kInstallerTooLarge));
                    return;
                }
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (status == 0) {
                    done(fail(reply->errorString()));
                    return;
                }
                if (!statusOk()) {
                    done(fail(updatetext::kDownloadStatus + QString::number(status)));
                    return;
                }
                // Cut off in the middle: say so rather than blame the signature of a part.
                if (reply->error() != QNetworkReply::NoError) {
                    done(fail(reply->errorString()));
                    return;
                }
                const QByteArray rest = reply->readAll();
                if (body->size() + rest.size() > settings_.maxInstallerBytes) {
                    done(fail(updatetext::kInstallerTooLarge));
                    return;
                }
                if (!rest.isEmpty()) {
                    if (!*started)
                        events(DownloadEvent{DownloadEvent::Kind::Started, std::nullopt, 0});
                    body->append(rest);
                    events(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, rest.size()});
                }
                events(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});
                auto verified = verifyMinisign(settings_.publicKey, signature.toUtf8(), *body);
                if (!verified.ok()) {
                    done(fail(verified.error()));
                    return;
                }
                if (auto named = checkReleaseComment(verified.value(), version, url); !named.ok()) {
                    done(fail(named.error()));
                    return;
                }
                done(*body);
            }));
}

} // namespace panoply::update
