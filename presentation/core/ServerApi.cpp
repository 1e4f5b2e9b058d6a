#include "ServerApi.h"

#include "BodyFetch.h"
#include "JsonText.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace panoply {

std::optional<ServerAddress> ServerAddress::fromJson(const QJsonValue& v) {
    const QJsonObject o = v.toObject();
    // toObject gives an empty object for any other JSON type, so reading from o is harmless before
    // this test.
    if (!v.isObject() || !o.value(QLatin1String("host")).isString())
        return std::nullopt;
    ServerAddress a;
    a.host = o.value(QLatin1String("host")).toString();
    // A port that is missing, a string such as "443" or a fraction such as 80.5 becomes 0 and is
    // refused by the range check below.
    a.port = o.value(QLatin1String("port")).toInt(0);
    a.tls = o.value(QLatin1String("tls")).toBool(false);
    if (a.host.isEmpty() || a.port < 1 || a.port > 65535)
        return std::nullopt;
    return a;
}

QJsonObject ServerAddress::toJson() const {
    return {{QStringLiteral("host"), host}, {QStringLiteral("port"), port}, {QStringLiteral("tls"), tls}};
}

std::optional<ScreenConfig> ScreenConfig::fromJson(const QJsonValue& v) {
    const QJsonObject o = v.toObject();
    auto server = ServerAddress::fromJson(o.value(QLatin1String("server")));
    // Only the server is required; a missing code, password or token becomes an empty string.
    if (!server)
        return std::nullopt;
    // Filled by position, so this order must match the order of the fields in ScreenConfig.
    return ScreenConfig{*server, o.value(QLatin1String("code")).toString(),
                        o.value(QLatin1String("password")).toString(),
                        o.value(QLatin1String("screen_token")).toString()};
}

// Uses the keys that fromJson reads; a key changed in one place only would lose that value on the
// next load.
QJsonObject ScreenConfig::toJson() const {
    return {{QStringLiteral("server"), server.toJson()},
            {QStringLiteral("code"), code},
            {QStringLiteral("password"), password},
            {QStringLiteral("screen_token"), screen_token}};
}

QString ServerError::name() const {
    switch (kind) {
    case Kind::Api:
        return QStringLiteral("ApiError");
    case Kind::Network:
        return QStringLiteral("NetworkError");
    default:
        return QStringLiteral("Error");
    }
}

// The port is always written and there is no slash at the end, so paths added to it must begin
// with one.
QString serverBaseUrl(const ServerAddress& s) {
    return QStringLiteral("%1://%2:%3")
        .arg(s.tls ? QLatin1String("https") : QLatin1String("http"), s.host)
        .arg(s.port);
}

QString apitext::badAnswer(int status) {
    return QStringLiteral("服务器响应异常(HTTP %1)").arg(status);
}
QString apitext::failedWithCode(const QString& code) {
    return QStringLiteral("请求失败(code=%1)").arg(code);
}

namespace {

ApiOutcome networkError(const QString& message) {
    return {false, {}, {ServerError::Kind::Network, 0, message}};
}

// The HTTP status does not decide the outcome, it only appears in the text for an unreadable body.
// A 500 with {"code":0} is a success, and a 200 without a numeric code 0 is an error.
ApiOutcome judge(int status, const QByteArray& body) {
    // Any JSON text counts, a bare number or string too: wrapped, the parser takes them all.
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &err);
    const QJsonArray wrapped = doc.array();
    // An empty body makes "[]" with no element and "1,2" makes two, so neither counts as one
    // answer.
    if (err.error != QJsonParseError::NoError || wrapped.size() != 1 || body.trimmed().isEmpty())
        return networkError(apitext::badAnswer(status));
    const QJsonValue answer = wrapped.at(0);
    if (answer.isNull())
        return {false, {}, {ServerError::Kind::Other, 0, QStringLiteral("empty answer")}};
    // A bare number or string gives an empty object, so it has no code and ends as an Api error.
    const QJsonObject env = answer.toObject();
    const QJsonValue code = env.value(QLatin1String("code"));
    if (code.isDouble() && code.toDouble() == 0)
        return {true, env.value(QLatin1String("data")), {}};
    const QString message = env.value(QLatin1String("message")).toString();
    // The error's numeric code is 0 when the server's code is no number; this text then shows the
    // value itself, unless the server sent a message.
    const QString codeText = code.isDouble() ? json::number(code.toDouble()) : json::compact(code);
    return {false,
            {},
            {ServerError::Kind::Api, code.toDouble(),
             message.isEmpty() ? apitext::failedWithCode(codeText) : message}};
}

} // namespace

int retryAfterMs(const QByteArray& value, const QDateTime& now) {
    const QByteArray v = value.trimmed();
    if (v.isEmpty())
        return 0;
    bool number = false;
    const qint64 seconds = v.toLongLong(&number);
    if (number)
        return int(std::clamp<qint64>(seconds, 0, 24 * 3600) * 1000);
    const auto at = httpDateMs(v);
    if (!at)
        return 0;
    return int(std::clamp<qint64>(*at - now.toMSecsSinceEpoch(), 0, 24 * 3600 * 1000));
}

std::optional<qint64> httpDateMs(const QByteArray& value) {
    // An HTTP date ends in "GMT", which Qt's RFC 2822 reading takes only as an offset.
    QString date = QString::fromLatin1(value.trimmed());
    if (date.endsWith(QLatin1String(" GMT")))
        date = date.chopped(4) + QStringLiteral(" +0000");
    const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    return at.toMSecsSinceEpoch();
}

void ServerApi::postJson(const QString& url, const QByteArray& body, std::function<void(ApiOutcome)> done) {
    HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.headers = {{"Content-Type", "application/json"}};
    req.body = body;
    auto r = http_->request(req);
    if (!r.ok()) {
        done(networkError(apitext::kUnreachable));
        return;
    }
    FetchLimits limits;
    limits.maxBytes = kMaxBodyBytes;
    // No status in time: the server is as good as unreachable. A body that stalls or never ends
    // must not hold the caller (the session waits for the login before every attempt) for ever.
    limits.statusMs = timeoutMs_;
    limits.wholeMs = wholeTimeoutMs_;
    HttpReply* reply = r.value();
    auto busyWait = std::make_shared<int>(-1);
    auto clockOffset = std::make_shared<std::optional<qint64>>();
    fetchBody(
        reply, timers_, limits,
        [done, busyWait, clockOffset](FetchEnd e) {
            ApiOutcome out;
            if (*busyWait >= 0 && e.status > 0) {
                out = networkError(apitext::badAnswer(e.status));
                out.error.busyWaitMs = *busyWait;
            } else if (e.done()) {
                out = judge(e.status, e.body);
            } else {
                out = networkError(e.status > 0 ? apitext::badAnswer(e.status) : apitext::kUnreachable);
            }
            out.serverClockOffsetMs = *clockOffset;
            done(out);
        },
        [timers = timers_, reply, busyWait, clockOffset](int status) {
            if (const auto date = httpDateMs(reply->header("Date")))
                *clockOffset = *date - (timers ? timers->wallNow() : QDateTime::currentMSecsSinceEpoch());
            if (status == 429 || status == 503)
                *busyWait = retryAfterMs(reply->header("Retry-After"), QDateTime::currentDateTimeUtc());
            return QString();
        });
}

void ServerApi::screenLogin(const ServerAddress& server, const QString& code, const QString& password,
                            std::function<void(ApiOutcome)> done) {
    // The credentials travel in the body, not in the address. On success the outcome's data is the
    // envelope's "data" value, where makeSessionUrlProvider looks for screen_token.
    postJson(serverBaseUrl(server) + QStringLiteral("/api/v1/screen/login"),
             json::compactOrdered({{QStringLiteral("code"), code}, {QStringLiteral("password"), password}}),
             std::move(done));
}

} // namespace panoply
