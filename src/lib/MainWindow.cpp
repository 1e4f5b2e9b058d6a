#include "MainWindow.h"

#include "Identity.h"

#include <QGuiApplication>
#include <QQuickGraphicsConfiguration>
#include <QQuickItem>
#include <QScreen>

namespace panoply::host {

QQuickWindow* createMainWindow() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return nullptr;
    auto* window = new QQuickWindow;
    window->setObjectName(QLatin1String(kMainWindowLabel));
    window->setTitle(QLatin1String(identity::kProductName));
    window->setColor(Qt::black);
    // Everything on screen is flat and drawn in order; a depth buffer would only add a clear
    // and a test for every pixel of every frame, which a software rasteriser pays in full.
    QQuickGraphicsConfiguration graphics;
    graphics.setDepthBufferFor2D(false);
    window->setGraphicsConfiguration(graphics);
    window->setFlags(Qt::Window | Qt::FramelessWindowHint);
    window->resize(800, 600);
    // There may be no window manager to place a full-screen window: give it the screen first.
    window->setScreen(screen);
    window->setGeometry(screen->geometry());
    // The content item would learn its size only from the first resize event, after the
    // presentation has built its first scene; that event would then cost a second build.
    window->contentItem()->setSize(screen->geometry().size());
    window->showFullScreen();
    window->requestActivate();
    return window;
}

void hidePointer(QQuickWindow* window) {
    if (!window)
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
