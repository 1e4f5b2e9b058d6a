#pragma once
// HTTP through Qt Network, with the cookies servers set kept across starts.

#include "HostServices.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

namespace panoply::host {

// Cookies that servers set, kept in the local data folder's ".cookies" file.
class PersistentCookieJar : public QNetworkCookieJar {
    Q_OBJECT
public:
    PersistentCookieJar(QString path, QObject* parent = nullptr);
    // Waits for the writes under way.
    ~PersistentCookieJar() override;
    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) override;
    // Writes the cookies as they are now, off the GUI thread, after every earlier write.
    void saveNow();

private:
    QString path_;
    QTimer saveSoon_;
    QThreadPool writer_; // one thread: the writes land in the order they were asked for
};

class NetworkHttpService : public QObject, public HttpService {
public:
    explicit NetworkHttpService(QString localData, QObject* parent = nullptr);
    Result<HttpReply*> request(const HttpRequest& request) override;
    QNetworkAccessManager* network() { return nam_.get(); }

private:
    std::unique_ptr<QNetworkAccessManager> nam_;
};

} // namespace panoply::host
