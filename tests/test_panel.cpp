// The configuration panel, the password prompt and the corner hot zone: the real views in a real
// window, driven by key, mouse and touch events, with the panel's dependencies recorded.

#include "Overlays.h"
#include "TestSupport.h"

#include <QPointingDevice>

using namespace panoply;
using namespace panoply::overlay;

namespace {

// What the panel asked of its dependencies.
struct Calls {
    struct Login {
        ServerAddress server;
        QString code, password;
        Callback<QString> done;
    };
    std::vector<Login> logins;
    std::vector<ScreenConfig> saved;
    std::vector<bool> autostartSet, badgeSet;
    std::vector<std::function<void(bool)>> autostartAsked;
    std::vector<Callback<CacheUsage>> usageAsked;
    std::vector<Callback<Done>> clears;
    std::vector<Callback<Done>> autostartDone; // what the host's command answers, given by the test
    std::vector<std::pair<ConfigPanel::Progress, std::function<void(UpdateOutcome)>>> updates;
    int exits = 0;
    ConfigPanel::State state{ConnState::Online, 7};
    bool badge = true;
};

// A window with a white stage and the overlay layer above it; the hot zone counts on the manual
// clock.
struct Screen {
    testsupport::RenderHarness h;
    ManualTimers clock;
    OverlayLayer layer{h.window.contentItem(), &clock};
    Calls calls;
    int hotzoneFired = 0;

    // Records what the panel asks; answers come when the test gives them.
    struct Backend : PanelBackend {
        Calls& calls;
        explicit Backend(Calls& c) : calls(c) {}
        void login(const ServerAddress& s, const QString& c, const QString& p,
                   Callback<QString> done) override {
            calls.logins.push_back({s, c, p, std::move(done)});
        }
        void saveConfig(const ScreenConfig& c) override { calls.saved.push_back(c); }
        State state() const override { return calls.state; }
        void cacheUsage(Callback<CacheUsage> done) override { calls.usageAsked.push_back(std::move(done)); }
        void clearCache(Callback<Done> done) override { calls.clears.push_back(std::move(done)); }
        void exitApp() override { ++calls.exits; }
        bool showOfflineBadge() const override { return calls.badge; }
        void setShowOfflineBadge(bool on) override { calls.badgeSet.push_back(on); }
        void autostart(std::function<void(bool)> done) override {
            calls.autostartAsked.push_back(std::move(done));
        }
        void setAutostart(bool on, Callback<Done> done) override {
            calls.autostartSet.push_back(on);
            calls.autostartDone.push_back(std::move(done));
        }
        void updateApp(Progress p, std::function<void(UpdateOutcome)> done) override {
            calls.updates.emplace_back(std::move(p), std::move(done));
        }
    };
    Backend backend{calls};

    explicit Screen(QSize size = {1280, 720}) : h(size) {
        h.window.setColor(Qt::white);
        layer.panel().setBackend(&backend);
        layer.hotzone().setClock([this] { return clock.now(); });
        layer.hotzone().setCallback([this] { ++hotzoneFired; });
    }
    ~Screen() { layer.panel().setBackend(nullptr); }

    ConfigPanel& panel() { return layer.panel(); }
    QQuickItem* part(const char* name, QQuickItem* in = nullptr) {
        QQuickItem* root = in ? in : panel().item();
        auto* found = root->findChild<QQuickItem*>(name);
        if (!found)
            qFatal("no %s in the view", name);
        return found;
    }
    QQuickItem* entry(const char* field, QQuickItem* in = nullptr) { return part("entry", part(field, in)); }
    QString text(const char* field) { return entry(field)->property("text").toString(); }
    QPoint centre(QQuickItem* item) {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    void click(QQuickItem* item) {
        QVERIFY(QTest::qWaitFor([&] { return item->width() > 0 && item->isVisible(); }, 2000));
        QTest::mouseClick(&h.window, Qt::LeftButton, {}, centre(item));
    }
    // Focuses a field by a click and replaces its text by typing.
    void type(QQuickItem* field, const QString& text) {
        QQuickItem* input = part("entry", field);
        click(input);
        QTRY_VERIFY(input->hasActiveFocus());
        QTest::keyClick(&h.window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&h.window, Qt::Key_Backspace);
        if (!text.isEmpty())
            typeText(text);
    }
    void typeText(const QString& text) {
        for (const QChar c : text)
            QTest::keyClick(&h.window, c.toLatin1());
    }
    // A tap of one finger.
    void touchTap(QQuickItem* item) { touchTap(centre(item)); }
    void touchTap(QPoint at) {
        QTest::touchEvent(&h.window, touch.get()).press(0, at);
        QTest::touchEvent(&h.window, touch.get()).release(0, at);
    }
    const std::unique_ptr<QPointingDevice> touch{QTest::createTouchDevice()};
    QQuickItem* inputPanel() { return part("inputPanel", layer.keyboard().item()); }
    // A key of the on-screen keyboard by its key code, once the keyboard has slid in and its
    // layout has loaded.
    QQuickItem* keyOf(int key, const char* kind = nullptr) {
        QQuickItem* found = nullptr;
        QQuickItem* panel = inputPanel();
        const bool ready = QTest::qWaitFor(
            [&] {
                if (panel->y() + panel->height() != h.window.height())
                    return false;
                for (QQuickItem* i : panel->findChildren<QQuickItem*>())
                    if ((kind ? QByteArray(i->metaObject()->className()).startsWith(kind)
                              : i->property("key").toInt() == key) &&
                        i->isVisible() && i->width() > 0)
                        found = i;
                return found != nullptr;
            },
            5000);
        if (!ready)
            qFatal("no key %d on the keyboard", key);
        return found;
    }
    void pressKey(Qt::Key key) { QTest::keyClick(&h.window, key); }
    // The hot zone's corner: presses at the clock's time `at`.
    void cornerPress(qint64 at, QPoint p = {}) {
        clock.advance(at - clock.now());
        const QPoint where = p.isNull() ? QPoint(h.window.width() - 30, 30) : p;
        QTest::mouseClick(&h.window, Qt::LeftButton, {}, where);
        QCoreApplication::processEvents(); // the callback comes after the press's delivery
    }
};

ScreenConfig storedConfig() {
    return ScreenConfig{{"cms.example.org", 8080, false}, "ABCD1234", "secret", "token"};
}

} // namespace

class PanelTest : public QObject {
    Q_OBJECT

private slots:
    void hostEntries_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("byEnter");
        // Afterwards: the form's host, port and TLS, the error line, and the login's address.
        QTest::addColumn<QString>("hostAfter");
        QTest::addColumn<QString>("portAfter");
        QTest::addColumn<bool>("tlsAfter");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("loginPort");

        const QString fill = "请填写服务器地址、屏 ID 与屏密码";
        QTest::newRow("https, port and path") << "https://cms.example.org:8443/admin/x"
                                              << "" << false << "ABCD1234"
                                              << "pw" << true << "cms.example.org"
                                              << "8443" << true << "" << 8443;
        QTest::newRow("HTTP in capitals unticks TLS") << "HTTP://cms.example.org"
                                                      << "" << true << "ABCD1234"
                                                      << "pw" << false << "cms.example.org"
                                                      << "" << false << "" << 80;
        QTest::newRow("typed port wins over the host's") << "cms.example.org:9000"
                                                         << "7000" << true << "ABCD1234"
                                                         << "pw" << true << "cms.example.org"
                                                         << "7000" << true << "" << 7000;
        QTest::newRow("port out of range from the host") << "cms.example.org:99999"
                                                         << "" << true << "ABCD1234"
                                                         << "pw" << true << "cms.example.org"
                                                         << "99999" << true << "端口无效" << 0;
        QTest::newRow("port 0 counts as none") << "cms.example.org:0"
                                               << "" << true << "ABCD1234"
                                               << "pw" << false << "cms.example.org"
                                               << "" << true << "" << 443;
        QTest::newRow("typed port 0") << "cms.example.org"
                                      << "0" << true << "ABCD1234"
                                      << "pw" << true << "cms.example.org"
                                      << "0" << true << "端口无效" << 0;
        QTest::newRow("several colons stay whole") << "fe80::1"
                                                   << "" << false << "ABCD1234"
                                                   << "pw" << true << "fe80::1"
                                                   << "" << false << "" << 80;
        QTest::newRow("blanks trimmed, screen ID upper-cased, password as typed")
            << "  10.0.0.5  "
            << "" << false << "  abcd1234 "
            << " p w " << true << "10.0.0.5"
            << "" << false << "" << 80;
        QTest::newRow("no password: nothing sent, host already normalised") << "http://cms.example.org/path"
                                                                            << "" << true << "ABCD1234"
                                                                            << "" << true << "cms.example.org"
                                                                            << "" << false << fill << 0;
        QTest::newRow("no screen ID") << "cms.example.org"
                                      << "" << true << "   "
                                      << "pw" << false << "cms.example.org"
                                      << "" << true << fill << 0;
        QTest::newRow("no host") << "https:///"
                                 << "" << false << "ABCD1234"
                                 << "pw" << true << ""
                                 << "" << true << fill << 0;
    }
    void hostEntries() {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(bool, tls);
        QFETCH(QString, code);
        QFETCH(QString, password);
        QFETCH(bool, byEnter);
        QFETCH(QString, hostAfter);
        QFETCH(QString, portAfter);
        QFETCH(bool, tlsAfter);
        QFETCH(QString, error);
        QFETCH(int, loginPort);

        Screen s;
        s.panel().open(std::nullopt, false);
        s.type(s.part("host"), host);
        s.type(s.part("port"), port);
        if (s.panel().tls() != tls)
            s.click(s.part("tls"));
        QCOMPARE(s.panel().tls(), tls);
        s.type(s.part("code"), code);
        s.type(s.part("password"), password);
        if (byEnter)
            s.pressKey(Qt::Key_Return);
        else
            s.click(s.part("connect"));

        QCOMPARE(s.text("host"), hostAfter);
        QCOMPARE(s.text("port"), portAfter);
        QCOMPARE(s.panel().tls(), tlsAfter);
        QCOMPARE(s.part("error")->property("text").toString(), error);
        if (!loginPort) {
            QVERIFY(s.calls.logins.empty());
            return;
        }
        QCOMPARE(s.calls.logins.size(), size_t(1));
        const auto& login = s.calls.logins[0];
        QCOMPARE(login.server.host, hostAfter);
        QCOMPARE(login.server.port, loginPort);
        QCOMPARE(login.server.tls, tlsAfter);
        QCOMPARE(login.code, code.trimmed().toUpper());
        QCOMPARE(login.password, password);
    }

    // While the login runs "连接" is disabled and reads "连接中…"; a failure shows the login's own
    // message and keeps the panel; a success sets autostart, closes, then saves.
    void loginOutcomes() {
        Screen s;
        s.panel().open(std::nullopt, false);
        s.type(s.part("code"), "abcd1234");
        s.type(s.part("password"), "pw");
        QQuickItem* connect = s.part("connect");
        s.click(connect);
        QCOMPARE(s.calls.logins.size(), size_t(1));
        QCOMPARE(connect->property("text").toString(), QString("连接中…"));
        QVERIFY(!connect->isEnabled());
        s.pressKey(Qt::Key_Return); // no second login while one runs
        QCOMPARE(s.calls.logins.size(), size_t(1));

        s.calls.logins[0].done(fail("屏 ID 或密码错误"));
        QCOMPARE(s.part("error")->property("text").toString(), QString("屏 ID 或密码错误"));
        QVERIFY(s.panel().isOpen());
        QVERIFY(connect->isEnabled());
        QCOMPARE(connect->property("text").toString(), QString("连接"));
        QVERIFY(s.calls.saved.empty());

        s.click(s.part("autostart")); // unticked: acts at once
        QCOMPARE(s.calls.autostartSet, std::vector<bool>{false});
        s.pressKey(Qt::Key_Enter);
        QCOMPARE(s.calls.logins.size(), size_t(2));
        QCOMPARE(s.part("error")->property("text").toString(), QString());
        s.calls.logins[1].done(QString("tok-1"));
        QCOMPARE(s.calls.autostartSet, (std::vector<bool>{false, false}));
        QVERIFY(!s.panel().isOpen());
        QVERIFY(!s.panel().item()->isVisible());
        QCOMPARE(s.calls.saved.size(), size_t(1));
        const ScreenConfig& saved = s.calls.saved[0];
        QCOMPARE(saved.server.host, QString("signage.example.com"));
        QCOMPARE(saved.server.port, 443);
        QVERIFY(saved.server.tls);
        QCOMPARE(saved.code, QString("ABCD1234"));
        QCOMPARE(saved.password, QString("pw"));
        QCOMPARE(saved.screen_token, QString("tok-1"));
        QVERIFY(connect->isEnabled());
    }

    // An operator on a keyboard alone: Tab and Shift+Tab move through the controls in the order
    // they are seen, Space ticks a box and presses a button, Enter submits from anywhere.
    void keyboardOnly() {
        Screen s;
        s.panel().open(std::nullopt, false);
        QTRY_VERIFY(s.entry("code")->hasActiveFocus()); // first start: the screen ID
        s.typeText("abcd1234");
        s.pressKey(Qt::Key_Tab);
        QVERIFY(s.entry("password")->hasActiveFocus());
        s.typeText("pw");
        QCOMPARE(s.text("code"), QString("abcd1234"));
        QCOMPARE(s.text("password"), QString("pw"));

        const std::pair<const char*, bool> backwards[] = {
            {"code", true}, {"tls", false}, {"port", true}, {"host", true}};
        for (const auto& [name, isEntry] : backwards) {
            QTest::keyClick(&s.h.window, Qt::Key_Backtab, Qt::ShiftModifier);
            QVERIFY2((isEntry ? s.entry(name) : s.part(name))->hasActiveFocus(), name);
        }
        QTest::keyClick(&s.h.window, Qt::Key_A, Qt::ControlModifier);
        s.typeText("10.0.0.5");
        s.pressKey(Qt::Key_Tab);
        s.typeText("8080");
        s.pressKey(Qt::Key_Tab);
        s.pressKey(Qt::Key_Space); // HTTPS off
        QVERIFY(!s.part("tls")->property("checked").toBool());

        // Forward through the rest, in order; the hidden "关闭" is not in the way.
        const char* forwards[] = {"badge", "autostart", "connect", "clearCache", "update", "exit"};
        s.pressKey(Qt::Key_Tab);
        s.pressKey(Qt::Key_Tab);
        for (const char* name : forwards) {
            s.pressKey(Qt::Key_Tab);
            QVERIFY2(s.part(name)->hasActiveFocus(), name);
        }
        s.pressKey(Qt::Key_Tab); // round to the start
        QVERIFY(s.entry("host")->hasActiveFocus());
        for (int i = 0; i < 5; ++i)
            s.pressKey(Qt::Key_Tab);
        QVERIFY(s.part("badge")->hasActiveFocus());
        s.pressKey(Qt::Key_Space);
        QCOMPARE(s.calls.badgeSet, std::vector<bool>{false});
        for (int i = 0; i < 3; ++i)
            s.pressKey(Qt::Key_Tab);
        QVERIFY(s.part("clearCache")->hasActiveFocus());
        s.pressKey(Qt::Key_Space);
        QCOMPARE(s.calls.clears.size(), size_t(1));
        s.calls.clears[0](Done{});

        s.pressKey(Qt::Key_Return); // from a button: the form is submitted
        QCOMPARE(s.calls.logins.size(), size_t(1));
        const auto& login = s.calls.logins[0];
        QCOMPARE(login.server.host, QString("10.0.0.5"));
        QCOMPARE(login.server.port, 8080);
        QVERIFY(!login.server.tls);
        QCOMPARE(login.code, QString("ABCD1234"));
        QCOMPARE(login.password, QString("pw"));
        s.calls.logins[0].done(QString("tok"));
        QVERIFY(!s.panel().isOpen());

        // The prompt the same way: Tab to "取消" and Space cancels.
        std::vector<QString> checks;
        PasswordPrompt& prompt =
            s.layer.openPasswordPrompt([&](const QString& p, PasswordPrompt::Verdict) { checks.push_back(p); });
        QPointer<QQuickItem> view = prompt.item();
        QTRY_VERIFY(s.entry("password", view)->hasActiveFocus());
        s.pressKey(Qt::Key_Tab);
        QVERIFY(s.part("confirm", view)->hasActiveFocus());
        s.pressKey(Qt::Key_Tab);
        QVERIFY(s.part("cancel", view)->hasActiveFocus());
        s.pressKey(Qt::Key_Space);
        QVERIFY(!s.layer.prompt());
        QVERIFY(checks.empty());
        PasswordPrompt& again =
            s.layer.openPasswordPrompt([&](const QString& p, PasswordPrompt::Verdict) { checks.push_back(p); });
        QTRY_VERIFY(s.entry("password", again.item())->hasActiveFocus());
        s.typeText("demo");
        s.pressKey(Qt::Key_Tab);
        s.pressKey(Qt::Key_Space); // "确定"
        QCOMPARE(checks, std::vector<QString>{"demo"});
    }

    // Opening: the stored configuration fills the form and "关闭" shows when closable; the first-
    // start form keeps a typed screen ID and password but resets host, port and TLS.
    void openingFillsTheForm() {
        Screen s;
        s.calls.badge = false;
        s.panel().open(storedConfig(), true);
        QCOMPARE(s.text("host"), QString("cms.example.org"));
        QCOMPARE(s.text("port"), QString("8080"));
        QVERIFY(!s.panel().tls());
        QCOMPARE(s.text("code"), QString("ABCD1234"));
        QCOMPARE(s.text("password"), QString("secret"));
        QVERIFY(!s.panel().badge());
        QTRY_VERIFY(s.entry("host")->hasActiveFocus());
        QVERIFY(s.part("close")->isVisible());
        // The autostart answer arrives later and is shown.
        QCOMPARE(s.calls.autostartAsked.size(), size_t(1));
        s.calls.autostartAsked[0](false);
        QVERIFY(!s.panel().autostart());

        // Typed, closed, reopened without a configuration.
        s.type(s.part("host"), "other.example");
        s.type(s.part("code"), "zzzz9999");
        s.type(s.part("password"), "typed");
        s.click(s.part("close"));
        QVERIFY(!s.panel().isOpen());
        s.panel().open(std::nullopt, false);
        QCOMPARE(s.text("host"), QString("signage.example.com"));
        QCOMPARE(s.text("port"), QString());
        QVERIFY(s.panel().tls());
        QCOMPARE(s.text("code"), QString("zzzz9999"));
        QCOMPARE(s.text("password"), QString("typed"));
        QVERIFY(s.panel().autostart()); // checked without a configuration
        QVERIFY(!s.part("close")->isVisible());
        QTRY_VERIFY(s.entry("code")->hasActiveFocus());
        QCOMPARE(s.calls.autostartAsked.size(), size_t(1)); // not asked without a configuration

        // Answers that come after the panel closed, or for an earlier opening, are dropped.
        s.panel().open(storedConfig(), true);
        s.panel().close();
        s.calls.autostartAsked.back()(false);
        QVERIFY(s.panel().autostart());
        s.panel().open(storedConfig(), true);
        const auto earlier = s.calls.autostartAsked[s.calls.autostartAsked.size() - 2];
        earlier(false);
        QVERIFY(s.panel().autostart());
        s.calls.autostartAsked.back()(false);
        QVERIFY(!s.panel().autostart());
    }

    // The info line: version, the state word in its colour, the content version, the cache item
    // filled in when its answer comes; nothing re-read while closed.
    void infoLine() {
        Screen s;
        s.calls.state = {ConnState::Connecting, 0};
        s.panel().open(std::nullopt, false);
        QCOMPARE(s.part("infoVersion")->property("text").toString(), QString("客户端 v1.2.2"));
        QCOMPARE(s.part("infoState")->property("text").toString(), QString("连接中…"));
        QCOMPARE(s.part("infoState")->property("color").value<QColor>(), QColor("#fbbf24"));
        QCOMPARE(s.part("infoContent")->property("text").toString(), QString("内容版本:—"));
        QCOMPARE(s.part("infoCache")->property("text").toString(), QString("缓存:统计中…"));
        s.calls.usageAsked.back()(CacheUsage{12, 3 * 1048576 / 2});
        QCOMPARE(s.part("infoCache")->property("text").toString(), QString("缓存:12 个文件 / 1.5 MB"));

        const struct {
            ConnState conn;
            double version;
            const char* text;
            const char* colour;
            const char* content;
        } states[] = {{ConnState::Online, 1734567890123, "在线", "#34d399", "内容版本:1734567890123"},
                      {ConnState::Offline, 3, "离线(自动重连中)", "#f87171", "内容版本:3"},
                      {ConnState::Stopped, 0, "已停止", "#f87171", "内容版本:—"}};
        for (const auto& st : states) {
            s.calls.state = {st.conn, st.version};
            s.panel().refreshInfo();
            QCOMPARE(s.part("infoState")->property("text").toString(), QString(st.text));
            QCOMPARE(s.part("infoState")->property("color").value<QColor>(), QColor(st.colour));
            QCOMPARE(s.part("infoContent")->property("text").toString(), QString(st.content));
        }
        // A failed question keeps the placeholder.
        s.calls.usageAsked.back()(fail("disk gone"));
        QCOMPARE(s.part("infoCache")->property("text").toString(), QString("缓存:统计中…"));
        const size_t asked = s.calls.usageAsked.size();
        s.panel().close();
        s.panel().refreshInfo();
        QCOMPARE(s.calls.usageAsked.size(), asked);
    }

    // The check boxes act at once; "清空缓存" shows its progress and refreshes the info line;
    // "退出程序" ends the program.
    void maintenanceActions() {
        Screen s;
        s.panel().open(storedConfig(), true);
        s.click(s.part("badge"));
        QCOMPARE(s.calls.badgeSet, std::vector<bool>{false});
        s.click(s.part("badge"));
        QCOMPARE(s.calls.badgeSet, (std::vector<bool>{false, true}));
        QVERIFY(s.calls.saved.empty() && s.calls.logins.empty());

        QQuickItem* clear = s.part("clearCache");
        const size_t asked = s.calls.usageAsked.size();
        s.click(clear);
        QCOMPARE(clear->property("text").toString(), QString("清理中…"));
        QVERIFY(clear->isEnabled());
        QCOMPARE(s.calls.clears.size(), size_t(1));
        s.calls.clears[0](Done{});
        QCOMPARE(clear->property("text").toString(), QString("清空缓存"));
        QCOMPARE(s.calls.usageAsked.size(), asked + 1);
        QCOMPARE(s.part("error")->property("text").toString(), QString());
        // A clearing that failed says so.
        s.click(clear);
        s.calls.clears[1](fail("2 of 5 cached files could not be removed: a.png: busy"));
        QCOMPARE(clear->property("text").toString(), QString("清空缓存"));
        QCOMPARE(s.part("error")->property("text").toString(),
                 QString("清空缓存失败:2 of 5 cached files could not be removed: a.png: busy"));

        // An autostart setting the host could not change: the box shows what holds, and why.
        QQuickItem* autostart = s.part("autostart");
        const bool was = autostart->property("checked").toBool();
        s.click(autostart);
        QCOMPARE(autostart->property("checked").toBool(), !was);
        s.calls.autostartDone.back()(fail("access denied"));
        QCOMPARE(autostart->property("checked").toBool(), was);
        QCOMPARE(s.part("error")->property("text").toString(), QString("开机自动启动设置失败:access denied"));

        s.click(s.part("exit"));
        QCOMPARE(s.calls.exits, 1);
    }

    // "检查更新": its progress texts, and the return to "检查更新" 2500 ms after the outcome.
    void updateButton() {
        Screen s;
        s.panel().open(storedConfig(), true);
        QQuickItem* update = s.part("update");
        auto label = [&] { return update->property("text").toString(); };

        s.click(update);
        QCOMPARE(label(), QString("检查中…"));
        QVERIFY(!update->isEnabled());
        s.calls.updates[0].second(UpdateOutcome::NoUpdate);
        QCOMPARE(label(), QString("已是最新版"));
        s.clock.advance(2499);
        QCOMPARE(label(), QString("已是最新版"));
        s.clock.advance(1);
        QCOMPARE(label(), QString("检查更新"));
        QVERIFY(update->isEnabled());

        s.click(update);
        QCOMPARE(s.calls.updates.size(), size_t(2));
        auto& [progress, done] = s.calls.updates[1];
        progress(0, 2000000);
        QCOMPARE(label(), QString("下载 0%"));
        progress(1000000, std::nullopt);
        QCOMPARE(label(), QString("下载中…"));
        progress(1499, 2000);
        QCOMPARE(label(), QString("下载 75%"));
        progress(10, 0);
        QCOMPARE(label(), QString("下载中…"));
        done(UpdateOutcome::Failed);
        QCOMPARE(label(), QString("检查失败"));
        s.clock.advance(2500);
        QCOMPARE(label(), QString("检查更新"));
        QVERIFY(update->isEnabled());
    }

    // Looks: the backdrop's colour over the stage, the card's width at two window widths, and the
    // pointer shown over the backdrop.
    void looks() {
        for (const QSize size : {QSize(1280, 720), QSize(480, 800)}) {
            Screen s(size);
            s.panel().open(std::nullopt, false);
            QQuickItem* card = s.part("card");
            QCOMPARE(card->width(), std::min(560.0, size.width() * 0.92));
            const QImage img = s.h.grab();
            // #05060a at 0.9 over the white stage.
            PIXEL_NEAR(img, 4, size.height() - 4, qRgb(30, 31, 35));
            const QPoint inCard = card->mapToScene(QPointF(8, card->height() / 2)).toPoint();
            PIXEL_NEAR(img, inCard.x(), inCard.y(), 0x12141c);
            QTest::mouseMove(&s.h.window, QPoint(4, 4));
            QTRY_COMPARE(s.h.window.cursor().shape(), Qt::ArrowCursor);
        }
    }

    // The counting rule: five presses within 3000 ms.
    void tapWindow_data() {
        QTest::addColumn<QList<int>>("times");
        QTest::addColumn<int>("firesAt"); // index of the press that fires, or -1
        QTest::newRow("last at 2999") << QList<int>{0, 500, 1000, 1500, 2999} << 4;
        QTest::newRow("last at 3000") << QList<int>{0, 500, 1000, 1500, 3000} << -1;
        QTest::newRow("one more before 3500") << QList<int>{0, 500, 1000, 1500, 3000, 3499} << 5;
        QTest::newRow("all at once") << QList<int>{7, 7, 7, 7, 7} << 4;
        QTest::newRow("slow") << QList<int>{0, 1000, 2000, 3000, 4000, 5000, 6000} << -1;
    }
    void tapWindow() {
        QFETCH(QList<int>, times);
        QFETCH(int, firesAt);
        TapCounter counter;
        int fired = -1;
        for (int i = 0; i < times.size(); ++i)
            if (counter.press(times[i])) {
                QCOMPARE(fired, -1);
                fired = i;
            }
        QCOMPARE(fired, firesAt);
    }

    // The real zone: mouse presses and each finger count; outside the corner nothing counts;
    // while an overlay above it covers the window, nothing counts either.
    void hotzonePresses() {
        Screen s;
        for (qint64 t : {0, 500, 1000, 1500})
            s.cornerPress(t);
        s.cornerPress(2000, QPoint(s.h.window.width() - 101, 30)); // just beside the zone
        QCOMPARE(s.hotzoneFired, 0);
        s.cornerPress(2999);
        QCOMPARE(s.hotzoneFired, 1);

        // Two fingers at once and then three more presses of one finger.
        const std::unique_ptr<QPointingDevice> device(QTest::createTouchDevice());
        QPointingDevice* screen = device.get();
        const int right = s.h.window.width();
        QTest::touchEvent(&s.h.window, screen).press(0, {right - 20, 20}).press(1, {right - 80, 80});
        QTest::touchEvent(&s.h.window, screen).release(0, {right - 20, 20}).release(1, {right - 80, 80});
        for (int i = 0; i < 2; ++i) {
            QTest::touchEvent(&s.h.window, screen).press(0, {right - 50, 50});
            QTest::touchEvent(&s.h.window, screen).release(0, {right - 50, 50});
        }
        QCoreApplication::processEvents();
        QCOMPARE(s.hotzoneFired, 1);
        QTest::touchEvent(&s.h.window, screen).press(0, {right - 50, 50});
        QTest::touchEvent(&s.h.window, screen).release(0, {right - 50, 50});
        QTRY_COMPARE(s.hotzoneFired, 2);

        // The panel covers the window: presses in the corner land on it.
        s.panel().open(std::nullopt, false);
        for (qint64 t = 10000; t < 10005; ++t)
            s.cornerPress(t);
        QCOMPARE(s.hotzoneFired, 2);
    }

    // A picture with a popup under the corner never opens it from presses in the zone; beside
    // the zone it does.
    void pictureUnderTheCorner() {
        Screen s({640, 360});
        QTemporaryDir dir;
        scene::SrcMap media;
        media.insert(1, testsupport::writePicture(dir, "p.png", Qt::red, {64, 64}));
        auto scene = s.h.mount(testsupport::obj(R"j({"components": [{"type": "image", "id": "a",
            "media_id": 1, "x": 0.5, "y": 0, "w": 0.5, "h": 0.5, "popup_enabled": true,
            "popup": {"title": "Hi"}}]})j"),
                               media);
        QVERIFY(scene);
        (void)s.h.grab();
        for (qint64 t : {0, 100, 200})
            s.cornerPress(t);
        QVERIFY(s.h.popups.empty());
        s.cornerPress(300, QPoint(400, 100));
        QCOMPARE(s.h.popups.size(), size_t(1));
    }

    // Typing by touch: the keyboard slides in for a field focused by a touch, the card keeps
    // the focused field above it, its keys type an address and a password with a blank, its
    // Enter submits, and it goes with the panel. A mouse click never shows it.
    void onScreenKeyboard() {
        QCOMPARE(qgetenv("QT_IM_MODULE"), QByteArray("qtvirtualkeyboard"));
        Screen s;
        // The input method serves the focused window only.
        s.h.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&s.h.window));
        s.panel().open(std::nullopt, false);
        QQuickItem* keyboard = s.inputPanel();
        s.click(s.entry("host"));
        QTRY_VERIFY(s.entry("host")->hasActiveFocus());
        // The mouse ended touch typing, which the keyboard's showing is bound to.
        QVERIFY(!s.layer.keyboard().touchTyping());
        QVERIFY(!keyboard->isVisible());

        s.panel().setProperty("host", QString());
        s.touchTap(s.entry("host"));
        const double bottom = s.h.window.height();
        QTRY_COMPARE(keyboard->y() + keyboard->height(), bottom);
        QVERIFY(keyboard->height() > 100);
        auto fieldBottom = [&](const char* field) {
            QQuickItem* e = s.entry(field);
            return e->mapToScene(QPointF(0, e->height())).y();
        };
        QTRY_VERIFY(fieldBottom("host") <= keyboard->y());
        const QString address = "10.0.0.7:8080/x-y";
        for (const QChar c : address)
            s.touchTap(s.keyOf(c == '.'   ? Qt::Key_Period
                               : c == ':' ? Qt::Key_Colon
                               : c == '/' ? Qt::Key_Slash
                               : c == '-' ? Qt::Key_Minus
                                          : Qt::Key_0 + (c.toLatin1() - '0') +
                                                (c.isLetter() ? Qt::Key_A - Qt::Key_0 - ('a' - '0') : 0)));
        QCOMPARE(s.panel().host(), address);

        // The lowest field lies under the keyboard: put it away, tap the field, and the card
        // rises so that the field stays above the keyboard.
        s.panel().setProperty("code", QString("abcd1234"));
        QVERIFY(fieldBottom("password") > keyboard->y());
        s.touchTap(s.keyOf(0, "HideKeyboardKey"));
        QTRY_VERIFY(!keyboard->isVisible());
        s.touchTap(s.entry("password"));
        QTRY_VERIFY(s.entry("password")->hasActiveFocus());
        QTRY_COMPARE(keyboard->y() + keyboard->height(), bottom);
        QTRY_VERIFY(fieldBottom("password") <= keyboard->y());
        s.touchTap(s.keyOf(Qt::Key_P));
        s.touchTap(s.keyOf(Qt::Key_Space));
        s.touchTap(s.keyOf(Qt::Key_W));
        QCOMPARE(s.panel().password(), QString("p w"));
        QCOMPARE(s.entry("password")->property("echoMode").toInt(), 2); // masked

        s.touchTap(s.keyOf(Qt::Key_Return));
        QCOMPARE(s.calls.logins.size(), size_t(1));
        QCOMPARE(s.calls.logins[0].server.host, QString("10.0.0.7"));
        QCOMPARE(s.calls.logins[0].server.port, 8080);
        QCOMPARE(s.calls.logins[0].password, QString("p w"));
        s.calls.logins[0].done(QString("tok"));
        QVERIFY(!s.panel().isOpen());
        QTRY_VERIFY(!keyboard->isVisible());

        // A key of a real keyboard hides it too.
        s.panel().open(std::nullopt, false);
        s.touchTap(s.entry("code"));
        QTRY_VERIFY(keyboard->isVisible());
        s.pressKey(Qt::Key_Z);
        QTRY_VERIFY(!keyboard->isVisible());
        QVERIFY(s.panel().code().endsWith("z"));

        // The prompt's field the same way; the keyboard goes with the prompt.
        PasswordPrompt& prompt = s.layer.openPasswordPrompt([](const QString&, PasswordPrompt::Verdict) {});
        QQuickItem* entry = s.entry("password", prompt.item());
        s.touchTap(entry);
        QTRY_COMPARE(keyboard->y() + keyboard->height(), bottom);
        QTRY_VERIFY(entry->mapToScene(QPointF(0, entry->height())).y() <= keyboard->y());
        s.touchTap(s.keyOf(Qt::Key_D));
        QCOMPARE(prompt.password(), QString("d"));
        prompt.cancel();
        QTRY_VERIFY(!keyboard->isVisible());
    }

    // The pictures for the documentation, made only when PANOPLY_SHOTS names a folder: the
    // first-start panel, the closable panel, and the prompt with the keyboard shown.
    void screenshots() {
        const QString folder = qEnvironmentVariable("PANOPLY_SHOTS");
        if (folder.isEmpty())
            QSKIP("PANOPLY_SHOTS not set");
        Screen s;
        s.h.window.setColor(QColor("#1d3557"));
        s.h.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&s.h.window));
        s.calls.state = {ConnState::Offline, 0};
        s.panel().open(std::nullopt, false);
        QTest::qWait(400);
        QVERIFY(s.h.grab().save(folder + "/panel-first-start.png"));
        s.panel().close();
        s.calls.state = {ConnState::Online, 1734567890};
        s.panel().open(storedConfig(), true);
        s.calls.autostartAsked.back()(true);
        s.calls.usageAsked.back()(CacheUsage{42, 187 * 1048576});
        QTest::qWait(400);
        QVERIFY(s.h.grab().save(folder + "/panel-closable.png"));
        s.panel().close();
        PasswordPrompt& prompt = s.layer.openPasswordPrompt(
            [](const QString&, PasswordPrompt::Verdict v) { (void)v(QString("屏 ID 或密码错误")); });
        s.touchTap(s.entry("password", prompt.item()));
        for (int key : {Qt::Key_D, Qt::Key_E, Qt::Key_M, Qt::Key_O})
            s.touchTap(s.keyOf(key));
        s.touchTap(s.keyOf(Qt::Key_Return)); // refused; Enter puts the keyboard away
        s.touchTap(s.entry("password", prompt.item()));
        QTest::qWait(600);
        QVERIFY(s.h.grab().save(folder + "/prompt-keyboard.png"));
    }

    // The prompt: focused entry, Enter checks (the button disabled meanwhile), a refusal shows
    // in the prompt and keeps the text, Escape removes it, a new prompt each time.
    void passwordPrompt() {
        Screen s;
        std::vector<std::pair<QString, PasswordPrompt::Verdict>> checks;
        auto verify = [&](const QString& p, PasswordPrompt::Verdict v) {
            checks.emplace_back(p, std::move(v));
        };
        PasswordPrompt& first = s.layer.openPasswordPrompt(verify);
        QPointer<QQuickItem> view = first.item();
        QVERIFY(view);
        QTRY_VERIFY(s.entry("password", view)->hasActiveFocus());
        QCOMPARE(s.entry("password", view)->property("echoMode").toInt(), 2 /* TextInput.Password */);
        s.typeText("wrong pw");
        s.pressKey(Qt::Key_Return);
        QCOMPARE(checks.size(), size_t(1));
        QCOMPARE(checks[0].first, QString("wrong pw"));
        QVERIFY(!s.part("confirm", view)->isEnabled());
        QVERIFY(checks[0].second(QString("屏 ID 或密码错误")));
        QCOMPARE(s.part("error", view)->property("text").toString(), QString("屏 ID 或密码错误"));
        QVERIFY(s.part("confirm", view)->isEnabled());
        QCOMPARE(s.entry("password", view)->property("text").toString(), QString("wrong pw"));
        QCOMPARE(s.layer.prompt(), &first);

        // The hot zone is covered while the prompt shows.
        for (qint64 t = 0; t < 5; ++t)
            s.cornerPress(t);
        QCOMPARE(s.hotzoneFired, 0);

        s.pressKey(Qt::Key_Escape);
        QVERIFY(!s.layer.prompt());
        QTRY_VERIFY(view.isNull());

        PasswordPrompt& second = s.layer.openPasswordPrompt(verify);
        QTRY_VERIFY(s.entry("password", second.item())->hasActiveFocus());
        QCOMPARE(s.entry("password", second.item())->property("text").toString(), QString());
        s.typeText("demo");
        s.click(s.part("confirm", second.item()));
        QCOMPARE(checks.size(), size_t(2));
        QCOMPARE(checks[1].first, QString("demo"));
        QVERIFY(checks[1].second(std::nullopt));
        QVERIFY(!s.layer.prompt());

        // Cancelled while its check runs: the late answer finds nobody waiting.
        s.layer.openPasswordPrompt(verify);
        s.typeText("demo");
        s.pressKey(Qt::Key_Return);
        QCOMPARE(checks.size(), size_t(3));
        s.pressKey(Qt::Key_Escape);
        QVERIFY(!s.layer.prompt());
        QVERIFY(!checks[2].second(std::nullopt));

        PasswordPrompt& fourth = s.layer.openPasswordPrompt(verify);
        s.click(s.part("cancel", fourth.item()));
        QVERIFY(!s.layer.prompt());
        QCOMPARE(checks.size(), size_t(3));
    }
};

// The whole suite runs with the on-screen keyboard as the input method, as the program does, so
// that typing on a real keyboard is shown to work alongside it.
int main(int argc, char** argv) {
    OnScreenKeyboard::selectInputMethod();
    QGuiApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    PanelTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_panel.moc"
