#pragma once
// HTTP through Qt Network, with the cookies servers set kept across starts.

#include "HostServices.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QObject>
#include <QTimer>

namespace panoply::host {

// Cookies that servers set, kept in the local data folder's ".cookies" file.
class PersistentCookieJar : public QNetworkCookieJar {
    Q_OBJECT
public:
    PersistentCookieJar(QString path, QObject* parent = nullptr);
    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) override;
    void saveNow();

private:
    QString path_;
    QTimer saveSoon_;
};

class NetworkHttpService : public QObject, public HttpService {
public:
    explicit NetworkHttpService(QString localData, QObject* parent = nullptr);
    Result<HttpReply*> request(const HttpRequest& request) override;
    QNetworkAccessManager* network() { return &nam_; }

private:
    QNetworkAccessManager nam_;
};

} // namespace panoply::host
