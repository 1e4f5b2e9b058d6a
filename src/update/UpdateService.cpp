/*
 * Turns a list of endpoint templates into a verdict on whether a newer release exists, then
 * fetches and verifies that release's installer. create() vets the endpoints and the key before a
 * service exists. check() walks the endpoints through tryEndpoint(), which hands a successful
 * answer's body to judgeManifest() and either answers or moves on, carrying the last known reason.
 * The UpdateInfo it yields goes into download(), where its address, signature and version feed the
 * final checks. Both paths send their request with get() and are bounded by a byte cap and a
 * silence limit on the same timers.
 */
#include "UpdateService.h"

#include "BodyFetch.h"
#include "Minisign.h"
#include "NetworkAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>
#include <QUrl>

namespace panoply::update {

namespace {

// The version as a URL part: control characters, "+" and non-ASCII bytes percent-encoded.
QString encodedVersion(const QString& version) {
    QString out;
    for (const char c : version.toUtf8()) {
        // Plain char may be signed; the cast keeps bytes from 0x80 up as 128 to 255, so "é" gives
        // %C3%A9. "1.2.0+3" gives 1.2.0%2B3.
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
    // Both places are relative to the program's folder, not the working directory: for
    // /usr/bin/panoply the second is /usr/share/panoply/bundle-type. A file that cannot be opened
    // or names an unknown kind falls through to the next place, then to `builtIn`.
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
    // This pass takes templates whose braces are already percent-encoded. "%7" looks like a place
    // marker too, but arg() fills the lowest-numbered one, here %1, so "arch" gives
    // %7B%7Barch%7D%7D as wanted.
    for (const auto& [name, value] : values)
        url.replace(QStringLiteral("%7B%7B%1%7D%7D").arg(QLatin1String(name)), value);
    // "{{target}}/{{current_version}}" with "linux" and "1.2.0+3" becomes "linux/1.2.0%2B3"; the
    // version is the one value encoded, the others go in as they are.
    for (const auto& [name, value] : values)
        url.replace(QStringLiteral("{{%1}}").arg(QLatin1String(name)), value);
    return url;
}

UpdateService::UpdateService(UpdateSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), net_(net::makeAccessManager()) {
    // From here on settings_.timers is not null, which the fetches rely on. Timers passed in are
    // not owned and must outlive the service.
    if (!settings_.timers) {
        ownTimers_ = std::make_unique<RealTimers>();
        settings_.timers = ownTimers_.get();
    }
}

Result<std::unique_ptr<UpdateService>> UpdateService::create(UpdateSettings settings, QObject* parent) {
    // The scheme is tested on the template, before its placeholders are filled. An empty list
    // passes; check() then answers kNoRelease.
    for (const QString& e : settings.endpoints)
        if (QUrl(e).scheme() != QLatin1String("https"))
            return fail(updatetext::kInsecure);
    if (auto key = checkPublicKey(settings.publicKey); !key.ok())
        return fail(key.error());
    // The constructor is private, so std::make_unique could not call it.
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

HttpReply* UpdateService::get(const QUrl& url, const char* accept, qint64 readBuffer) {
    QNetworkReply* raw = net_->get(request(url, accept));
    // Read as it comes: the transport holds no more than this for us meanwhile (unbounded, it
    // would take in an endless body as fast as the host sends).
    raw->setReadBufferSize(readBuffer);
    HttpReply* reply = net::wrapReply(raw);
    // Goes with the request manager, as its own replies do.
    reply->setParent(net_.get());
    return reply;
}

// Endpoints are tried one at a time, the next from the callback of the last. `remembered` is the
// latest reason worth telling: if the first endpoint stalls and the second answers 404, the check
// fails with kStalled; if all answer 404, with kNoRelease.
void UpdateService::tryEndpoint(int index, std::optional<QString> remembered,
                                Callback<std::optional<UpdateInfo>> done) {
    if (index >= settings_.endpoints.size()) {
        done(fail(remembered.value_or(updatetext::kNoRelease)));
        return;
    }
    FetchLimits limits;
    limits.maxBytes = kMaxManifestBytes;
    limits.silenceMs = kInactivityMs;
    HttpReply* reply = get(QUrl(endpointAddress(settings_.endpoints[index], settings_)), "application/json",
                           kMaxManifestBytes);
    fetchBody(reply, settings_.timers, limits, lifetime_.wrap([this, index, remembered, done](FetchEnd e) {
        using Why = FetchEnd::Why;
        if (e.why == Why::Silent || e.why == Why::TooLarge) {
            tryEndpoint(index + 1,
                        e.why == Why::Silent ? updatetext::kStalled : updatetext::kManifestTooLarge, done);
            return;
        }
        // Status 0 means there is no HTTP status to judge, so the transport's error becomes the
        // reason. A failure that does have a status goes on to the tests below.
        if (e.why == Why::Failed && e.status == 0) {
            tryEndpoint(index + 1, e.error, done);
            return;
        }
        // A bad status adds no reason of its own and keeps the earlier one.
        if (e.status < 200 || e.status > 299) {
            tryEndpoint(index + 1, remembered, done);
            return;
        }
        // Must come before the parse: a 204 has no body, which would be reported as broken JSON.
        // It ends the check, and later endpoints are not asked.
        if (e.status == 204) {
            done(std::optional<UpdateInfo>());
            return;
        }
        auto verdict = judgeManifest(e.body);
        if (auto* next = std::get_if<TryNext>(&verdict))
            tryEndpoint(index + 1, next->reason ? next->reason : remembered, done);
        else
            done(std::move(std::get<Result<std::optional<UpdateInfo>>>(verdict)));
    }));
}

std::variant<UpdateService::TryNext, Result<std::optional<UpdateInfo>>>
UpdateService::judgeManifest(const QByteArray& body) const {
    // Text that is not JSON ends the whole check with an error, whereas JSON that breaks the
    // manifest's rules gives TryNext and lets another endpoint answer.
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
    // When the running version cannot be parsed, there is nothing to compare with and the release
    // is offered. Otherwise an equal or older one gives an empty optional, which is a success and
    // not an error.
    const auto current = SemVer::parse(settings_.currentVersion);
    if (current && compare(r.version, *current) <= 0)
        return Result<std::optional<UpdateInfo>>(std::optional<UpdateInfo>());
    return Result<std::optional<UpdateInfo>>(std::optional<UpdateInfo>(
        UpdateInfo{settings_.currentVersion, r.version.toString(), r.pubDate, r.notes, r.raw, entry.value()}));
}

void UpdateService::download(const UpdateInfo& update, std::function<void(const DownloadEvent&)> events,
                             Callback<QByteArray> done) {
    // Tested again because `update` comes from the caller, not straight from judgeManifest().
    if (QUrl(update.entry.url).scheme() != QLatin1String("https")) {
        done(fail(updatetext::kInsecureInstaller));
        return;
    }
    const qint64 cap = settings_.maxInstallerBytes;
    FetchLimits limits;
    // Refused as soon as it is known to be too large: by its stated size, else by what came, having
    // taken in little more than the limit.
    limits.maxBytes = cap;
    limits.silenceMs = kInactivityMs;
    // The read buffer is the smaller of the cap and 4 MiB: 4 MiB for the default 512 MiB cap, 1000
    // bytes for a cap of 1000.
    HttpReply* reply =
        get(QUrl(update.entry.url), "application/octet-stream", std::min(cap, qint64(4) << 20));
    auto started = std::make_shared<bool>(false);
    BodyFetch::Handlers h;
    h.headers = [](int status) {
        return status >= 200 && status <= 299 ? QString()
                                              : updatetext::kDownloadStatus + QString::number(status);
    };
    // Started goes out with the first piece, not with the headers, so a body without pieces gives
    // none. The flag is shared so that copies of this handler agree on it.
    h.piece = [reply = QPointer<HttpReply>(reply), started, events](const QByteArray& piece) {
        if (!*started) {
            *started = true;
            DownloadEvent s{DownloadEvent::Kind::Started, std::nullopt, 0};
            // A negative length means the size is unknown, or the reply is gone; `total` then
            // stays empty.
            if (const qint64 total = reply ? reply->declaredLength() : -1; total >= 0)
                s.total = total;
            events(s);
        }
        events(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, piece.size()});
    };
    // Signature, version and address are copied, since `update` is a reference that may be gone
    // when the download ends.
    h.ended = lifetime_.wrap([this, events, done, signature = update.entry.signature,
                              version = update.version, url = update.entry.url](FetchEnd e) {
        using Why = FetchEnd::Why;
        switch (e.why) {
        case Why::Done:
            break;
        case Why::Silent:
            done(fail(updatetext::kStalled));
            return;
        case Why::TooLarge:
            done(fail(updatetext::kInstallerTooLarge));
            return;
        default:
            // Cut off in the middle too: say so rather than blame the signature of a part.
            done(fail(e.error));
            return;
        }
        // Finished says the bytes are in, not that they are accepted: the checks below can still
        // fail, and only `done` gives the outcome.
        events(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});
        auto verified = verifyMinisign(settings_.publicKey, signature.toUtf8(), e.body);
        if (!verified.ok()) {
            done(fail(verified.error()));
            return;
        }
        // The comment can be relied on only after verifyMinisign() succeeded, so this check comes
        // second. It ties the signed bytes to the version and address the manifest announced.
        if (auto named = checkReleaseComment(verified.value(), version, url); !named.ok()) {
            done(fail(named.error()));
            return;
        }
        done(e.body);
    });
    BodyFetch::start(reply, settings_.timers, limits, std::move(h));
}

} // namespace panoply::update
