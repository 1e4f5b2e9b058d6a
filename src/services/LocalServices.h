#pragma once
// The host's services on the local machine.

#include "AppFolderGuard.h"
#include "HostServices.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

namespace panoply::host {

class LocalFileService : public QObject, public FileService {
public:
    explicit LocalFileService(QString appData, QObject* parent = nullptr);
    void exists(const QString& path, Callback<bool> done) override;
    void makeDirs(const QString& path, Callback<Done> done) override;
    void list(const QString& path, Callback<std::vector<FileEntry>> done) override;
    void size(const QString& path, Callback<qint64> done) override;
    void write(const QString& path, const QByteArray& bytes, Callback<Done> done) override;
    void remove(const QString& path, Callback<Done> done) override;
    Result<std::shared_ptr<FileSink>> openSink(const QString& path) override;
    // Where pieces of downloads wait for their commit; cleared when the service starts.
    QString partialFolder() const;
    // For tests: until every piece handed to a sink, and the start-up clean-up, is done.
    void waitForWriter();

private:
    template <typename T, typename Fn> void run(const QString& path, Callback<T> done, Fn work);
    FolderGuard guard_;
    QThreadPool sinkWriter_; // one thread: the pieces of a file land in order
};

class LocalStoreService : public QObject, public StoreService {
public:
    explicit LocalStoreService(QString appData, QObject* parent = nullptr);
    ~LocalStoreService() override;
    Result<std::shared_ptr<StoreFile>> open(const QString& name) override;

private:
    QString appData_;
    QThreadPool writer_; // one thread: writes land in the order they were asked for
};

class LocalPathService : public PathService {
public:
    explicit LocalPathService(QString appData) : appData_(std::move(appData)) {}
    QString appDataFolder() const override { return appData_; }
    QString join(const QStringList& parts) const override;

private:
    QString appData_;
};

class LocalMediaUrls : public MediaUrlService {
public:
    explicit LocalMediaUrls(QString appData) : media_(appData + QStringLiteral("/media")) {}
    Result<QString> mediaUrl(const QString& absolutePath) const override;

private:
    QString media_;
};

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

class ProcessRestartService : public RestartService {
public:
    void restart() override;
};

// Linux: libsodium's secret box with a per-user key kept private (0600) in the local data folder.
class SodiumSecretProtector : public SecretProtector {
public:
    explicit SodiumSecretProtector(QString keyPath) : keyPath_(std::move(keyPath)) {}
    Result<QString> protect(const QString& plain) override;
    bool isProtected(const QString& stored) const override;
    Result<QString> unprotect(const QString& stored) override;

private:
    Result<QByteArray> key(bool create);
    QString keyPath_;
    QByteArray key_;
};

#ifdef Q_OS_WIN
// Windows: DPAPI for the current user.
class DpapiSecretProtector : public SecretProtector {
public:
    Result<QString> protect(const QString& plain) override;
    bool isProtected(const QString& stored) const override;
    Result<QString> unprotect(const QString& stored) override;
};
#endif

// The local folders and services of one host, created in start-up order.
struct LocalHost {
    LocalHost(const QString& appData, const QString& localData);
    LocalStoreService store;
    LocalFileService files;
    NetworkHttpService http;
    ProcessRestartService restart;
    LocalPathService paths;
    LocalMediaUrls mediaUrls;
    std::unique_ptr<SecretProtector> secrets;
    HostServices services();
};

} // namespace panoply::host
