#pragma once
// A development content server for scene authors and tests: screen login, the session
// WebSocket with pushed configurations, pings and commands, and the media files of a scene
// folder (scene.json plus a media/ folder), watched for changes. Each scene is checked as it is
// served; what the screens report is kept with the version they were showing, and a status page
// at "/" shows both with a preview picture rendered by the player's own engine.

#include "SceneCheck.h"

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QHostAddress>
#include <QHttpServer>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QTimer>
#include <QWebSocket>

#include <deque>
#include <map>
#include <memory>
#include <vector>

class QProcess;
class QTemporaryDir;

namespace panoply::devserver {

struct Options {
    QString sceneFolder;
    QString code = QStringLiteral("DEMO0001");
    QString password = QStringLiteral("demo");
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 0; // 0: any free port
    int pingIntervalMs = 20000;
    // panoply-render, for the status page's preview; empty: no preview.
    QString renderTool;
    QSize previewSize{960, 540};
    // Above 0: `kick` drops the sessions without the kick command and refuses the screen's
    // logins for this many seconds, after which the player reconnects by itself (for a headless
    // demo, where nobody can press the notice's button).
    int kickRejoinSeconds = 0;
    // Above 0: this long after every scene it pushes, the screens are asked for a picture of
    // what they show (the command-line server does; a server inside a test only when told).
    int shotAfterPushMs = 0;
};

// A file name that can be served: no folders, no hidden files.
bool servable(const QString& name);

// What a screen said and when, for the terminal and the status page.
struct ScreenLog {
    QDateTime at;
    int version = 0; // the scene version the screen had been sent
    QString level;
    QString text;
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
    // Sends a command to every screen; the number of screens it reached.
    int sendCommand(const QString& action, const QString& reason = {});
    // A typed command line ("reload", "kick [reason]", "push"): what was done, as one line.
    QString command(const QString& line);
    int version() const { return version_; }
    const std::vector<scene::Finding>& findings() const { return findings_; }
    const std::deque<ScreenLog>& logs() const { return logs_; }
    QByteArray preview() const { return preview_; }
    QJsonObject status() const;
    void broadcast(const QJsonObject& message);
    // Closes every session without a word (a server going away).
    void dropAll();
    // Asks every screen for a picture of what it shows; the number of screens asked.
    int requestScreenshots(int maxWidth = 960);
    // The newest picture a screen sent, by its code.
    struct Shot {
        QByteArray jpeg;
        QString takenAt, error;
        int width = 0, height = 0;
    };
    const std::map<QString, Shot>& shots() const { return shots_; }
    // The command-line server's wait from a push to its request for pictures.
    static constexpr int kShotAfterPushMs = 3000;

signals:
    void screenMessage(const QJsonObject& message);
    void sessionOpened();
    // A new preview picture of the current version is ready (or failed: empty).
    void previewChanged();

private:
    struct Screen {
        QJsonObject hello;
        int version = 0;
    };
    void addRoutes(); // DevServerRoutes.cpp, with the handlers below
    QHttpServerResponse login(const QHttpServerRequest& req);
    QHttpServerResponse media(const QString& name, const QHttpServerRequest& req) const;
    QHttpServerResponse admin(const QString& action, const QHttpServerRequest& req);
    void onWebSocket();
    void onScreenText(QWebSocket* from, const QString& text);
    QJsonObject buildConfig(QString* error);
    void watchFiles();
    void renderPreview();
    QString statusPage() const;
    bool local(const QHttpServerRequest& req) const;
    // Bound to loopback, every route answers only requests addressed to a loopback name: a page
    // in a browser on this machine reaches none of them by a rebound name.
    bool addressedHere(const QHttpServerRequest& req) const;

    Options opt_;
    QHttpServer http_;
    quint16 port_ = 0;
    QSet<QString> tokens_;
    std::vector<std::unique_ptr<QWebSocket>> sockets_;
    std::map<QWebSocket*, Screen> screens_;
    QJsonObject config_;
    int version_ = 0;
    std::vector<scene::Finding> findings_;
    bool sceneBroken_ = false;
    std::deque<ScreenLog> logs_;
    std::map<QString, Shot> shots_;
    // Every screen seen, by its code: online or not and since when, its last status, its log
    // as last asked for.
    struct FleetRow {
        bool online = false;
        QDateTime since;
        QJsonObject hello, status;
        QStringList log;
        QString logState = QStringLiteral("not asked for");
        int logAnswers = 0;
    };
    std::map<QString, FleetRow> fleet_;
    int logRequests_ = 0;
    QString fleetTable() const;
    static QString logPage(const QString& code);
    QJsonObject logOf(const QString& code) const;
    int requestLog(const QString& code); // the sessions asked
    int shotRequests_ = 0;
    QTimer shotAfterPush_;
    QDateTime refuseLoginsUntil_;
    QByteArray preview_;
    QString previewError_;
    int previewVersion_ = 0;
    std::unique_ptr<QTemporaryDir> scratch_;
    QProcess* renderer_ = nullptr;
    bool renderAgain_ = false;
    QFileSystemWatcher watcher_;
    QTimer rescan_;
    QTimer ping_;
};

} // namespace panoply::devserver
