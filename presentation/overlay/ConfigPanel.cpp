/*
 * Holds the panel's form, info and button state and turns its actions into backend calls. Changes
 * go through setForm() and setButtons(), which tell the view once per change. submit() cleans the
 * typed host, checks the fields and logs in; on success it closes the panel and hands the settings
 * over to be saved. Backend answers may come late, so their callbacks are wrapped by lifetime_,
 * and backend_ may be null, which each action checks for.
 */
#include "ConfigPanel.h"

#include "Identity.h"

#include <QRegularExpression>

#include <cmath>

namespace panoply::overlay {

namespace {

// No default case, so a compiler can warn when a ConnState is added; the two cases that break
// share the last colour.
QString stateColourOf(ConnState s) {
    switch (s) {
    case ConnState::Connecting:
        return QStringLiteral("#fbbf24");
    case ConnState::Online:
        return QStringLiteral("#34d399");
    case ConnState::Offline:
    case ConnState::Stopped:
        break;
    }
    return QStringLiteral("#f87171");
}

// Versions are whole numbers in practice; anything else still shows as the server sent it.
QString versionNumber(double v) {
    // Below 1e15 a double holds whole numbers exactly and the cast cannot overflow: 3.0 shows as
    // "3", 2.5 as "2.5".
    if (v == std::floor(v) && std::abs(v) < 1e15)
        return QString::number(qint64(v));
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

} // namespace

// The order matters: the scheme goes first, as its slashes would otherwise cut the host to nothing
// useful, then the path, so that the port stands at the end. "box:8080/a" becomes "box:8080", then
// host "box" and port 8080. A written scheme overrides `tls`.
HostEntry normaliseHost(const QString& typed, bool tls) {
    HostEntry e;
    e.tls = tls;
    QString host = typed.trimmed();
    static const QRegularExpression scheme(QStringLiteral("^(https?)://"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (const auto m = scheme.match(host); m.hasMatch()) {
        e.tls = m.captured(1).compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        host = host.mid(m.capturedLength());
    }
    if (const qsizetype slash = host.indexOf(QLatin1Char('/')); slash >= 0)
        host.truncate(slash);
    // Only "name:digits": an address with several colons (IPv6) stays whole.
    static const QRegularExpression hostPort(QStringLiteral("^([^:]+):([0-9]{1,5})$"));
    // The port is cut off even when it is 0, so "box:0" gives "box" with no port. "box:99999"
    // matches as well; submit() refuses that range.
    if (const auto m = hostPort.match(host); m.hasMatch()) {
        host = m.captured(1);
        const int port = m.captured(2).toInt();
        if (port != 0)
            e.port = port;
    }
    e.host = host;
    return e;
}

// A total of 0 counts as unknown, which avoids dividing by it. 1 of 3 bytes gives 33%.
QString updateProgressText(qint64 downloaded, std::optional<qint64> total) {
    if (total && *total > 0)
        return QStringLiteral("下载 %1%").arg(qRound64(double(downloaded) / double(*total) * 100));
    return QStringLiteral("下载中…");
}

ConfigPanel::ConfigPanel(Timers* timers, QString defaultHost, QObject* parent)
    : QObject(parent), defaultHost_(std::move(defaultHost)), updateReturn_(timers) {}

QString ConfigPanel::hostPlaceholder() const {
    return QStringLiteral("如 screens.example.com 或 192.168.1.10");
}

QString ConfigPanel::versionText() const {
    return QStringLiteral("客户端 v") + QLatin1String(identity::kVersion);
}

void ConfigPanel::setError(const QString& text) {
    if (text == error_)
        return;
    error_ = text;
    emit errorChanged();
}

// Runs the whole change before the signal, so bindings that share formChanged never read a
// half-filled form.
void ConfigPanel::setForm(const std::function<void()>& change) {
    change();
    emit formChanged();
}

void ConfigPanel::setButtons(const std::function<void()>& change) {
    change();
    emit buttonsChanged();
}

// Without a config, code_ and password_ are left as they were. open_ is set before refreshInfo(),
// which does nothing while the panel is closed.
void ConfigPanel::open(const std::optional<ScreenConfig>& config, bool closable) {
    const quint64 opening = ++opening_;
    open_ = true;
    closable_ = closable;
    emit shownChanged();
    setError({});
    setForm([&] {
        if (config) {
            host_ = config->server.host;
            port_ = QString::number(config->server.port);
            tls_ = config->server.tls;
            code_ = config->code;
            password_ = config->password;
        } else {
            host_ = defaultHost_;
            port_.clear();
            tls_ = true;
        }
        badge_ = backend_ ? backend_->showOfflineBadge() : true;
        if (!config)
            autostart_ = true; // with one, the box shows the answer of the host when it comes
    });
    if (config && backend_)
        backend_->autostart(lifetime_.wrap([this, opening](bool on) {
            // Both checks are needed: opening_ tells a reopened panel from the one that asked, and
            // open_ covers a closed one, since close() does not change the count.
            if (open_ && opening == opening_)
                setForm([&] { autostart_ = on; });
        }));
    refreshInfo();
    emit focusRequested(config ? QStringLiteral("host") : QStringLiteral("code"));
}

void ConfigPanel::close() {
    if (!open_)
        return;
    open_ = false;
    emit shownChanged();
}

// Signals twice: at once with the state and a cache placeholder, then again when the usage
// arrives. Version 0 shows as a dash.
void ConfigPanel::refreshInfo() {
    if (!open_)
        return;
    const State s = backend_ ? backend_->state() : State{};
    stateText_ = connStateDisplay(s.conn);
    stateColour_ = stateColourOf(s.conn);
    contentText_ = QStringLiteral("内容版本:") + (s.version ? versionNumber(s.version) : QStringLiteral("—"));
    cacheText_ = QStringLiteral("缓存:统计中…");
    emit infoChanged();
    if (!backend_)
        return;
    backend_->cacheUsage(lifetime_.wrap([this](Result<CacheUsage> usage) {
        if (!usage.ok())
            return; // the controller reports it; the item keeps its placeholder
        cacheText_ = QStringLiteral("缓存:%1 个文件 / %2")
                         .arg(usage.value().files)
                         .arg(formatBytes(usage.value().bytes));
        emit infoChanged();
    }));
}

// connecting_ lets one login run at a time. The cleaned host and TLS choice are written back to
// the form, so the operator sees what is used even if a check below fails.
void ConfigPanel::submit() {
    if (!open_ || connecting_)
        return;
    const HostEntry entry = normaliseHost(host_, tls_);
    setForm([&] {
        tls_ = entry.tls;
        host_ = entry.host;
    });
    // A port written after the host fills an empty port field; a typed one wins over it.
    int port = 0;
    const QString typedPort = port_.trimmed();
    if (typedPort.isEmpty()) {
        // With the port field empty, "box:8080" gives 8080 and fills the field; "box" alone gives
        // 443 with TLS or 80 without, and the field stays empty.
        port = entry.port.value_or(entry.tls ? 443 : 80);
        if (entry.port)
            setForm([&] { port_ = QString::number(*entry.port); });
    } else {
        bool ok = false;
        const double n = typedPort.toDouble(&ok);
        // 0 marks a bad port for the check below: "80.5" and "70000" both give 0. The range is
        // tested before the cast to int.
        port = ok && n == std::floor(n) && n >= 1 && n <= 65535 ? int(n) : 0;
    }
    const QString code = code_.trimmed().toUpper();
    const QString password = password_;
    // Checked before the port, so a form with both faults reports the empty fields first. The
    // password is not trimmed, as spaces may belong to it.
    if (entry.host.isEmpty() || code.isEmpty() || password.isEmpty()) {
        setError(QStringLiteral("请填写服务器地址、屏 ID 与屏密码"));
        return;
    }
    if (port < 1 || port > 65535) {
        setError(QStringLiteral("端口无效"));
        return;
    }
    const ServerAddress server{entry.host, port, entry.tls};
    setButtons([&] { connecting_ = true; });
    setError({});
    if (!backend_) {
        setError(QStringLiteral("Error"));
        setButtons([&] { connecting_ = false; });
        return;
    }
    // The callback keeps copies of what was sent, so edits made while the login is out do not
    // reach the saved config. backend_ is tested again at each use because it may have been taken
    // back meanwhile.
    backend_->login(
        server, code, password, lifetime_.wrap([this, server, code, password](Result<QString> token) {
            if (token.ok()) {
                if (backend_)
                    backend_->setAutostart(autostart_, nullptr); // a failure is reported by the controller
                close();
                if (backend_)
                    backend_->saveConfig(ScreenConfig{server, code, password, token.value()});
            } else {
                setError(token.error().isEmpty() ? QStringLiteral("Error") : token.error());
            }
            // Released on success and failure alike; until then submit() returns at once.
            setButtons([&] { connecting_ = false; });
        }));
}

void ConfigPanel::clearCache() {
    setButtons([&] { clearText_ = QStringLiteral("清理中…"); });
    // One completion serves both paths: without a backend it runs at once as a success and the
    // button returns to its resting text. The usage is read again after a failure too.
    auto done = lifetime_.wrap([this](Result<Done> r) {
        setButtons([&] { clearText_ = kClearText; });
        if (!r.ok())
            setError(QStringLiteral("清空缓存失败:") + r.error());
        refreshInfo();
    });
    if (backend_)
        backend_->clearCache(done);
    else
        done(Done{});
}

// updating_ stays set while the outcome is shown, so the button accepts a new check only after
// those 2.5 s. An Installed outcome leaves it set.
void ConfigPanel::checkUpdate() {
    if (updating_)
        return;
    setButtons([&] {
        updating_ = true;
        updateText_ = QStringLiteral("检查中…");
    });
    auto back = [this](const QString& text) {
        setButtons([&] { updateText_ = text; });
        // Needs no lifetime_ wrapper: the slot is a member and cancels its timer when the panel
        // goes.
        updateReturn_.start(kUpdateReturnMs, [this] {
            setButtons([&] {
                updateText_ = kUpdateText;
                updating_ = false;
            });
        });
    };
    auto done = lifetime_.wrap([back](UpdateOutcome outcome) {
        if (outcome == UpdateOutcome::NoUpdate)
            back(QStringLiteral("已是最新版"));
        else if (outcome == UpdateOutcome::Failed)
            back(QStringLiteral("检查失败"));
        // Installed: the program is ending.
    });
    if (!backend_) {
        done(UpdateOutcome::Failed);
        return;
    }
    backend_->updateApp(lifetime_.wrap([this](qint64 downloaded, std::optional<qint64> total) {
        setButtons([&] { updateText_ = updateProgressText(downloaded, total); });
    }),
                        done);
}

void ConfigPanel::exitApp() {
    if (backend_)
        backend_->exitApp();
}

void ConfigPanel::toggleBadge(bool on) {
    setForm([&] { badge_ = on; });
    if (backend_)
        backend_->setShowOfflineBadge(on);
}

void ConfigPanel::toggleAutostart(bool on) {
    setForm([&] { autostart_ = on; });
    if (!backend_)
        return;
    // The box changes before the host answers. If switching on fails it goes back to off, unless
    // the operator has already switched it off; the error shows either way.
    backend_->setAutostart(on, lifetime_.wrap([this, on](Result<Done> r) {
        if (r.ok())
            return;
        // The box shows what holds, and the operator sees why.
        if (autostart_ == on)
            setForm([&] { autostart_ = !on; });
        setError(QStringLiteral("开机自动启动设置失败:") + r.error());
    }));
}

} // namespace panoply::overlay
