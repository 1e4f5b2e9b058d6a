// The start-up reference: the least a Qt Quick program does to show one line of Chinese text
// full-screen. It prints the same "scene live" line as the player when its first frame has been
// shown, in milliseconds since the process was created, so bench/player.py reads both alike.

#include "ProcessClock.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQuickWindow window;
    window.setColor(QColor(0x10, 0x20, 0x30));
    window.setFlags(Qt::Window | Qt::FramelessWindowHint);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window.setGeometry(screen->geometry());

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n"
                      "Text { x: parent.width * 0.1; y: parent.height * 0.2; color: \"white\";"
                      " font.pixelSize: parent.height * 0.08; text: \"欢迎光临 Welcome\" }\n",
                      QUrl());
    auto* text = qobject_cast<QQuickItem*>(component.create());
    if (!text) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    text->setParentItem(window.contentItem());
    text->setParent(&window);

    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &app,
        [] {
            static bool once = false;
            if (once)
                return;
            once = true;
            std::fprintf(stderr, "scene live generation=1 ms=%lld\n",
                         static_cast<long long>(panoply::platform::processAgeMs()));
            std::fflush(stderr);
        },
        Qt::QueuedConnection);
    window.showFullScreen();
    return app.exec();
}
