#pragma once
// The configuration panel's state: the form, the info line, the error line and the buttons'
// texts, with what each action does. Its view (ConfigPanelView.qml) binds to it and calls its
// invokables; everything the panel reads, writes or asks of the server goes through its
// `PanelBackend`, the controller's.

#include "HostServices.h"
#include "MediaCache.h"
#include "ScreenSocket.h"
#include "ServerApi.h"
#include "Timers.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace panoply::overlay {

// What the host field turns into on submit: the name alone, the scheme's TLS choice and a port
// written after a colon.
struct HostEntry {
    QString host;
    bool tls = false;
    std::optional<int> port; // none also for ":0"
};
HostEntry normaliseHost(const QString& typed, bool tls);

enum class UpdateOutcome { NoUpdate, Failed, Installed };

// The update button's text for a progress report: "下载 N%" with a known size, else "下载中…".
QString updateProgressText(qint64 downloaded, std::optional<qint64> total);

// What the panel's form and buttons ask of the controller; answers may come later. Without one
// the panel shows its defaults and its buttons do nothing.
class PanelBackend {
public:
    virtual ~PanelBackend() = default;
    struct State {
        ConnState conn = ConnState::Stopped;
        double version = 0;
    };
    using Progress = std::function<void(qint64 downloaded, std::optional<qint64> total)>;

    // Logs in with what the form holds; the session token, or the error to show.
    virtual void login(const ServerAddress& server, const QString& code, const QString& password,
                       Callback<QString> token) = 0;
    // Stores the settings the form made (after a login that took them) and connects with them.
    virtual void saveConfig(const ScreenConfig& config) = 0;
    virtual State state() const = 0;
    virtual void cacheUsage(Callback<CacheUsage> done) = 0;
    virtual void clearCache(Callback<Done> done) = 0;
    virtual void exitApp() = 0;
    virtual bool showOfflineBadge() const = 0;
    virtual void setShowOfflineBadge(bool on) = 0;
    virtual void autostart(std::function<void(bool)> done) = 0;
    // Completes with what the host command did.
    virtual void setAutostart(bool on, Callback<Done> done) = 0;
    // "检查更新": checks, downloads, verifies and installs a signed release.
    virtual void updateApp(Progress progress, std::function<void(UpdateOutcome)> done) = 0;
};

class ConfigPanel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overlay layer")
    Q_PROPERTY(bool shown READ isOpen NOTIFY shownChanged)
    Q_PROPERTY(bool closable READ closable NOTIFY shownChanged)
    Q_PROPERTY(QString host MEMBER host_ NOTIFY formChanged)
    Q_PROPERTY(QString port MEMBER port_ NOTIFY formChanged)
    Q_PROPERTY(bool tls MEMBER tls_ NOTIFY formChanged)
    Q_PROPERTY(QString code MEMBER code_ NOTIFY formChanged)
    Q_PROPERTY(QString password MEMBER password_ NOTIFY formChanged)
    Q_PROPERTY(bool badge READ badge NOTIFY formChanged)
    Q_PROPERTY(bool autostart READ autostart NOTIFY formChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString hostPlaceholder READ hostPlaceholder CONSTANT)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString stateText READ stateText NOTIFY infoChanged)
    Q_PROPERTY(QString stateColour READ stateColour NOTIFY infoChanged)
    Q_PROPERTY(QString contentText READ contentText NOTIFY infoChanged)
    Q_PROPERTY(QString cacheText READ cacheText NOTIFY infoChanged)
    Q_PROPERTY(bool connecting READ connecting NOTIFY buttonsChanged)
    Q_PROPERTY(QString connectText READ connectText NOTIFY buttonsChanged)
    Q_PROPERTY(QString clearText READ clearText NOTIFY buttonsChanged)
    Q_PROPERTY(QString updateText READ updateText NOTIFY buttonsChanged)
    Q_PROPERTY(bool updating READ updating NOTIFY buttonsChanged)
public:
    static constexpr int kUpdateReturnMs = 2500;

    using State = PanelBackend::State;
    using Progress = PanelBackend::Progress;

    ConfigPanel(Timers* timers, QString defaultHost, QObject* parent = nullptr);
    // Not owned; whoever sets it takes it back (nullptr) before it goes.
    void setBackend(PanelBackend* backend) { backend_ = backend; }

    // `config` none: the first-start form (default host, the typed screen ID and password kept).
    void open(const std::optional<ScreenConfig>& config, bool closable);
    Q_INVOKABLE void close();
    bool isOpen() const { return open_; }
    bool closable() const { return closable_; }
    // Re-reads the state and the cache usage; nothing while closed.
    void refreshInfo();

    // The view's actions.
    Q_INVOKABLE void submit();
    Q_INVOKABLE void clearCache();
    Q_INVOKABLE void checkUpdate();
    Q_INVOKABLE void exitApp();
    Q_INVOKABLE void toggleBadge(bool on);
    Q_INVOKABLE void toggleAutostart(bool on);

    QString host() const { return host_; }
    QString port() const { return port_; }
    bool tls() const { return tls_; }
    QString code() const { return code_; }
    QString password() const { return password_; }
    bool badge() const { return badge_; }
    bool autostart() const { return autostart_; }
    QString error() const { return error_; }
    QString hostPlaceholder() const;
    QString versionText() const;
    QString stateText() const { return stateText_; }
    QString stateColour() const { return stateColour_; }
    QString contentText() const { return contentText_; }
    QString cacheText() const { return cacheText_; }
    bool connecting() const { return connecting_; }
    QString connectText() const { return connecting_ ? QStringLiteral("连接中…") : QStringLiteral("连接"); }
    QString clearText() const { return clearText_; }
    QString updateText() const { return updateText_; }
    bool updating() const { return updating_; }

    QQuickItem* item() const { return item_; }
    void setItem(QQuickItem* item) { item_ = item; }

signals:
    void shownChanged();
    void formChanged();
    void errorChanged();
    void infoChanged();
    void buttonsChanged();
    // The view moves keyboard focus to "host" or "code".
    void focusRequested(const QString& field);

private:
    void setError(const QString& text);
    void setForm(const std::function<void()>& change);
    void setButtons(const std::function<void()>& change);

    QString defaultHost_;
    PanelBackend* backend_ = nullptr;
    QPointer<QQuickItem> item_;
    bool open_ = false;
    bool closable_ = false;
    QString host_, port_, code_, password_;
    bool tls_ = true;
    bool badge_ = true;
    bool autostart_ = true;
    QString error_;
    QString stateText_, stateColour_, contentText_, cacheText_;
    bool connecting_ = false;
    // The buttons' resting texts.
    static inline const QString kClearText = QStringLiteral("清空缓存");
    static inline const QString kUpdateText = QStringLiteral("检查更新");
    QString clearText_ = kClearText;
    QString updateText_ = kUpdateText;
    bool updating_ = false;
    quint64 opening_ = 0; // an autostart answer for an earlier opening is dropped
    TimerSlot updateReturn_;
    Lifetime lifetime_;
};

} // namespace panoply::overlay
