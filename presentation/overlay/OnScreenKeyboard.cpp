#include "OnScreenKeyboard.h"

#include <QMouseEvent>
#include <QWindow>

namespace panoply::overlay {

void OnScreenKeyboard::selectInputMethod() {
    if (qEnvironmentVariableIsEmpty("QT_IM_MODULE"))
        qputenv("QT_IM_MODULE", "qtvirtualkeyboard");
    qputenv("QT_VIRTUALKEYBOARD_DESKTOP_DISABLE", "1");
}

void OnScreenKeyboard::watch(QWindow* window) {
    if (window == window_)
        return;
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    if (window_)
        window_->installEventFilter(this);
}

void OnScreenKeyboard::setTop(double top) {
    if (top == top_)
        return;
    top_ = top;
    emit topChanged();
}

void OnScreenKeyboard::setTouchTyping(bool on) {
    if (on == touchTyping_)
        return;
    touchTyping_ = on;
    emit touchTypingChanged();
}

bool OnScreenKeyboard::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::TouchBegin:
        setTouchTyping(true);
        break;
    case QEvent::MouseButtonPress: {
        // Only a real mouse: presses made from touch keep the keyboard.
        const auto* e = static_cast<QMouseEvent*>(event);
        if (!e->pointingDevice() || e->pointingDevice()->type() == QInputDevice::DeviceType::Mouse)
            setTouchTyping(false);
        break;
    }
    case QEvent::KeyPress:
        // Only a real keyboard's keys come from the window system; the on-screen keyboard
        // sends its own through the window too.
        if (event->spontaneous())
            setTouchTyping(false);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace panoply::overlay
