#include "MainWindow.h"

#include <QRegularExpression>

#include "Identity.h"
#include "StageItem.h"

#include <QGuiApplication>
#include <QQuickGraphicsConfiguration>
#include <QQuickItem>
#include <QScreen>
#include <QTimer>

namespace panoply::host {

QSize windowedSize() {
    const QString asked = qEnvironmentVariable("PANOPLY_WINDOWED").trimmed();
    if (asked.isEmpty() || asked == QLatin1String("0"))
        return {};
    static const QRegularExpression form(QStringLiteral("^(\\d{2,5})x(\\d{2,5})$"));
    const auto m = form.match(asked);
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize(1280, 720);
}

QQuickWindow* createMainWindow(const std::function<void(QQuickWindow*)>& beforeShow) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return nullptr;
    auto* window = new QQuickWindow;
    window->setObjectName(QLatin1String(kMainWindowLabel));
    window->setTitle(QLatin1String(identity::kProductName));
    window->setColor(Qt::black);
    stage::prepareStageWindow(window);
    if (const QSize size = windowedSize(); !size.isEmpty()) {
        // For a person at a desk: an ordinary window, left to the window manager.
        window->setFlags(Qt::Window);
        window->setTitle(QLatin1String(identity::kProductName) + QStringLiteral(" (windowed)"));
        window->resize(size);
        window->contentItem()->setSize(size);
        if (beforeShow)
            beforeShow(window);
        window->show();
        return window;
    }
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
#ifdef Q_OS_WIN
    // Windows treats a window that exactly covers its monitor as full-screen and puts the taskbar
    // under it, but only while it is the foreground window: a window that takes the focus (a
    // message, an updater of some other program) would then sit above the player, and the
    // taskbar with it. Kept above every window that is not itself kept above, the player stays
    // in front whichever has the focus; the operator panel's exit is how a person leaves it.
    flags |= Qt::WindowStaysOnTopHint;
#endif
    window->setFlags(flags);
    window->resize(800, 600);
    // There may be no window manager to place a full-screen window: give it the screen first.
    window->setScreen(screen);
    window->setGeometry(screen->geometry());
    // The content item would learn its size only from the first resize event, after the
    // presentation has built its first scene; that event would then cost a second build.
    window->contentItem()->setSize(screen->geometry().size());
    if (beforeShow)
        beforeShow(window);
    window->showFullScreen();
    window->requestActivate();
    followScreen(window);
    return window;
}

void coverScreen(QQuickWindow* window) {
    QScreen* screen = window->screen();
    if (!screen || !QGuiApplication::screens().contains(screen))
        screen = QGuiApplication::primaryScreen();
    if (!screen || screen->geometry().isEmpty())
        return; // no display for now: the window waits, and everything else runs on
    if (window->screen() != screen)
        window->setScreen(screen);
    const QRect area = screen->geometry();
    if (window->geometry() != area)
        window->setGeometry(area);
    if (window->contentItem()->size() != area.size())
        window->contentItem()->setSize(area.size());
    if (window->windowState() != Qt::WindowFullScreen || !window->isVisible())
        window->showFullScreen();
}

void followScreen(QQuickWindow* window) {
    // A change comes as several notices (a mode set, then the screen's new size, a screen
    // removed and another added): the window is placed once they have settled a moment.
    auto* settle = new QTimer(window);
    settle->setSingleShot(true);
    settle->setInterval(kScreenSettleMs);
    QObject::connect(settle, &QTimer::timeout, window, [window] { coverScreen(window); });
    auto watch = [window, settle](QScreen* s) {
        QObject::connect(s, &QScreen::geometryChanged, settle, qOverload<>(&QTimer::start));
        QObject::connect(s, &QScreen::physicalDotsPerInchChanged, settle, qOverload<>(&QTimer::start));
    };
    for (QScreen* s : QGuiApplication::screens())
        watch(s);
    QObject::connect(qApp, &QGuiApplication::screenAdded, settle, [watch, settle](QScreen* s) {
        watch(s);
        settle->start();
    });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, settle, qOverload<>(&QTimer::start));
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, settle, qOverload<>(&QTimer::start));
    QObject::connect(window, &QWindow::screenChanged, settle, qOverload<>(&QTimer::start));
}

void hidePointer(QQuickWindow* window) {
    if (!window || !windowedSize().isEmpty())
        return;
    window->setCursor(Qt::BlankCursor);
    // Qt Quick gives the window the cursor of the item under the pointer, and the default arrow
    // when no item there has one. The content item stays across reloads and covers the window,
    // so the pointer stays hidden over anything without a cursor of its own. (Deleting the
    // items beneath a still pointer still resets it to the arrow: the host calls this again
    // after every reload.)
    window->contentItem()->setCursor(Qt::BlankCursor);
}

} // namespace panoply::host
