#pragma once
// A development content server for scene authors and tests: screen login, the session
// WebSocket with pushed configurations, pings and commands, and the media files of a scene
// folder (scene.json plus a media/ folder), watched for changes.

#include <QFileSystemWatcher>
#include <QHostAddress>
#include <QHttpServer>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QWebSocket>

#include <memory>
#include <vector>

namespace panoply::devserver {

struct Options {
    QString sceneFolder;
    QString code = QStringLiteral("DEMO0001");
    QString password = QStringLiteral("demo");
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 0; // 0: any free port
    int pingIntervalMs = 20000;
};

class DevServer : public QObject {
    Q_OBJECT
public:
    explicit DevServer(Options options, QObject* parent = nullptr);
    ~DevServer() override;

    // Starts listening; the port actually bound, or 0 on failure.
    quint16 listen();
    QString baseUrl() const;
    // Reads the scene folder again and pushes the result when it changed (or when forced).
    void reloadScene(bool pushAlways = false);
    QJsonObject currentConfig() const { return config_; }
    int sessions() const { return int(sockets_.size()); }
    void sendCommand(const QString& action, const QString& reason = {});
    void broadcast(const QJsonObject& message);
    // Closes every session without a word (a server going away).
    void dropAll();

signals:
    void screenMessage(const QJsonObject& message);
    void sessionOpened();

private:
    void onWebSocket();
    QJsonObject buildConfig(QString* error) const;

    Options opt_;
    QHttpServer http_;
    quint16 port_ = 0;
    QSet<QString> tokens_;
    std::vector<std::unique_ptr<QWebSocket>> sockets_;
    QJsonObject config_;
    int version_ = 0;
    QFileSystemWatcher watcher_;
    QTimer rescan_;
    QTimer ping_;
};

} // namespace panoply::devserver
