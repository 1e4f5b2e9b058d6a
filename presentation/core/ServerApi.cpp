/*
 * Converts the server address and screen record between JSON and structs, and posts JSON to the
 * server's HTTP interface. screenLogin builds the request and postJson runs it. Its reply signals
 * and two timers all end in one finish function, which answers the caller once. A body received in
 * full goes to judge, which turns the server's envelope into data or an error; the other endings
 * give a network error.
 */
#include "ServerApi.h"

#include "JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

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

void ServerApi::postJson(const QString& url, const QByteArray& body, std::function<void(ApiOutcome)> done) {
    HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.headers = {{"Content-Type", "application/json"}};
    req.body = body;
    auto r = http_->request(req);
    if (!r.ok()) {
        // Here done runs before postJson returns, so callers must be ready for an immediate
        // answer.
        done(networkError(apitext::kUnreachable));
        return;
    }
    // Becomes null if the reply is deleted elsewhere; the handlers then report status 0.
    QPointer<HttpReply> reply = r.value();
    // The request's own state: the reply's handlers and its timers hold it; whichever ends the
    // request first answers, the rest find it finished.
    struct State {
        explicit State(Timers* t) : timer(t), wholeTimer(t) {}
        bool headers = false;
        bool finished = false;
        TimerSlot timer;
        TimerSlot wholeTimer;
        QByteArray body;
    };
    auto st = std::make_shared<State>(timers_);
    auto finish = [st, reply, done](ApiOutcome o) {
        // The timers and the reply can both try to end the request; only the first gets through.
        if (st->finished)
            return;
        st->finished = true;
        st->timer.cancel();
        st->wholeTimer.cancel();
        if (reply) {
            // Disconnected before abort, so that aborting cannot call back into these handlers.
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            reply->abort();
            reply->deleteLater();
        }
        // Called last, when timers and reply are already released, so the callback may start
        // another request.
        done(std::move(o));
    };
    // No status in time: the server is as good as unreachable.
    st->timer.start(timeoutMs_, [finish] { finish(networkError(apitext::kUnreachable)); });
    // A body that stalls or never ends must not hold the caller (the session waits for the
    // login before every attempt) for ever.
    st->wholeTimer.start(wholeTimeoutMs_, [st, reply, finish] {
        // Once headers have arrived the server was reachable, so the text names its status
        // instead.
        finish(networkError(st->headers ? apitext::badAnswer(reply ? reply->status() : 0)
                                        : apitext::kUnreachable));
    });
    QObject::connect(reply, &HttpReply::headersReceived, reply, [st](int) {
        st->headers = true;
        // Only the wait for the status ends here; wholeTimer goes on to limit the body.
        st->timer.cancel();
    });
    QObject::connect(reply, &HttpReply::chunk, reply, [st, reply, finish](const QByteArray& b) {
        // Checked before appending, so the buffer never exceeds kMaxBodyBytes; a body of exactly
        // that size is accepted.
        if (st->body.size() + b.size() > kMaxBodyBytes) {
            finish(networkError(apitext::badAnswer(reply ? reply->status() : 0)));
            return;
        }
        st->body += b;
    });
    QObject::connect(reply, &HttpReply::finished, reply,
                     [st, reply, finish] { finish(judge(reply ? reply->status() : 0, st->body)); });
    // The reply's own error text is dropped; the caller gets one of the two fixed messages,
    // depending on whether headers came.
    QObject::connect(reply, &HttpReply::failed, reply, [st, reply, finish](const QString&) {
        finish(networkError(st->headers ? apitext::badAnswer(reply ? reply->status() : 0)
                                        : apitext::kUnreachable));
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
