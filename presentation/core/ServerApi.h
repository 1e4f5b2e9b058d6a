#pragma once
// The content server's JSON API: base address, the request and response envelope, the two
// error kinds callers tell apart, and the screen login.

#include "HostServices.h"
#include "Timers.h"

#include <QJsonObject>
#include <QDateTime>
#include <QJsonValue>

#include <optional>

namespace panoply {

struct ServerAddress {
    QString host;
    int port = 0;
    bool tls = false;
    static std::optional<ServerAddress> fromJson(const QJsonValue& v);
    QJsonObject toJson() const;
};

struct ScreenConfig {
    ServerAddress server;
    QString code;
    QString password;
    QString screen_token;
    static std::optional<ScreenConfig> fromJson(const QJsonValue& v);
    QJsonObject toJson() const;
};

struct ServerError {
    enum class Kind { Api, Network, Other };
    Kind kind = Kind::Other;
    double bizCode = 0; // ApiError only
    QString message;
    // The server said it is busy (HTTP 429 or 503): the wait it asked for (Retry-After), 0 when
    // it named none; -1 for every other error.
    int busyWaitMs = -1;
    QString name() const;
};

struct ApiOutcome {
    bool ok = false;
    QJsonValue data;
    ServerError error;
    // The answer's Date minus this clock when it came, in ms; none without a Date.
    std::optional<qint64> serverClockOffsetMs;
};

QString serverBaseUrl(const ServerAddress& server);

// A Retry-After header (seconds, or an HTTP date) as milliseconds from `now`; 0 when it says
// nothing usable.
int retryAfterMs(const QByteArray& value, const QDateTime& now);
// An HTTP date ("Mon, 04 Jan 2027 10:00:00 GMT") as ms since the epoch; none when it is not one.
std::optional<qint64> httpDateMs(const QByteArray& value);

namespace apitext {
inline const QString kUnreachable = QStringLiteral("无法连接服务器,请检查地址与网络");
QString badAnswer(int status);
QString failedWithCode(const QString& code);
} // namespace apitext

class ServerApi {
public:
    static constexpr int kHeadersTimeoutMs = 10000;
    // The whole call, body included, and the largest answer taken.
    static constexpr int kWholeTimeoutMs = 30000;
    static constexpr qsizetype kMaxBodyBytes = 1 << 20;
    ServerApi(HttpService* http, Timers* timers) : http_(http), timers_(timers) {}

    // POSTs the compact JSON `body`; status and headers within the time limit, then no limit.
    void postJson(const QString& url, const QByteArray& body, std::function<void(ApiOutcome)> done);
    void screenLogin(const ServerAddress& server, const QString& code, const QString& password,
                     std::function<void(ApiOutcome)> done);
    void setWholeTimeout(int ms) { wholeTimeoutMs_ = ms; }

private:
    HttpService* http_;
    Timers* timers_;
    int timeoutMs_ = kHeadersTimeoutMs;
    int wholeTimeoutMs_ = kWholeTimeoutMs;
};

} // namespace panoply
