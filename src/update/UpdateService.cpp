#include "UpdateService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Minisign.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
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
    : QObject(parent), settings_(std::move(settings)) {}

Result<std::unique_ptr<UpdateService>> UpdateService::create(UpdateSettings settings, QObject* parent) {
    for (const QString& e : settings.endpoints)
        if (QUrl(e).scheme() != QLatin1String("https"))
            return fail(updatetext::kInsecure);
    return std::unique_ptr<UpdateService>(new UpdateService(std::move(settings), parent));
}

QNetworkRequest UpdateService::request(const QUrl& url, const char* accept) const {
    QNetworkRequest req(url);
    req.setRawHeader("Accept", accept);
    req.setHeader(QNetworkRequest::UserAgentHeader,
                  QStringLiteral("panoply-updater/%1").arg(settings_.currentVersion));
    req.setTransferTimeout(0); // no time limit
    if (!settings_.extraCertificatesPem.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromData(settings_.extraCertificatesPem, QSsl::Pem));
        req.setSslConfiguration(tls);
    }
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
        net_.get(request(QUrl(endpointAddress(settings_.endpoints[index], settings_)), "application/json"));
    connect(reply, &QNetworkReply::finished, this, lifetime_.wrap([this, reply, index, remembered, done] {
        reply->deleteLater();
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
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll(), &err);
        if (err.error != QJsonParseError::NoError) {
            done(fail(QStringLiteral("the updater response is not JSON: ") + err.errorString()));
            return;
        }
        auto release = parseManifest(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
        if (!release.ok()) {
            tryEndpoint(index + 1, release.error(), done);
            return;
        }
        const Release& r = release.value();
        // The entry is looked for even when the release is not newer.
        auto entry = entryFor(r, platformKeys(settings_.target, settings_.arch, settings_.bundleType));
        if (!entry.ok()) {
            done(fail(entry.error()));
            return;
        }
        const auto current = SemVer::parse(settings_.currentVersion);
        if (current && compare(r.version, *current) <= 0) {
            done(std::optional<UpdateInfo>());
            return;
        }
        done(std::optional<UpdateInfo>(UpdateInfo{settings_.currentVersion, r.version.toString(), r.pubDate,
                                                  r.notes, r.raw, entry.value()}));
    }));
}

void UpdateService::download(const UpdateInfo& update, std::function<void(const DownloadEvent&)> events,
                             Callback<QByteArray> done) {
    QNetworkReply* reply = net_.get(request(QUrl(update.entry.url), "application/octet-stream"));
    auto body = std::make_shared<QByteArray>();
    auto started = std::make_shared<bool>(false);
    auto statusOk = [reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 200 && status <= 299;
    };
    connect(reply, &QNetworkReply::readyRead, this, lifetime_.wrap([reply, body, started, events, statusOk] {
        if (!statusOk())
            return;
        const QByteArray piece = reply->readAll();
        if (piece.isEmpty())
            return;
        if (!*started) {
            *started = true;
            DownloadEvent s{DownloadEvent::Kind::Started, std::nullopt, 0};
            bool whole = false;
            const QByteArray length = reply->rawHeader("Content-Length");
            const qint64 total = length.toLongLong(&whole);
            if (whole && !length.isEmpty() && total >= 0)
                s.total = total;
            events(s);
        }
        body->append(piece);
        events(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, piece.size()});
    }));
    connect(reply, &QNetworkReply::finished, this,
            lifetime_.wrap(
                [this, reply, body, started, events, done, statusOk, signature = update.entry.signature] {
                    reply->deleteLater();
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
                    done(*body);
                }));
}

} // namespace panoply::update
