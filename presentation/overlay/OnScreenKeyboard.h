#pragma once
// When the on-screen keyboard may show: only while typing by touch. A touch press anywhere in
// the window switches it on; a press of a real mouse or a key of a real keyboard switches it
// off, so screens with a mouse or a keyboard never see it. Its view (KeyboardView.qml) reports
// where the keyboard's top edge is, so that the panel and the prompt keep the focused field
// above it.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QWindow;

namespace panoply::overlay {

class OnScreenKeyboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overlay layer")
    Q_PROPERTY(bool touchTyping READ touchTyping NOTIFY touchTypingChanged)
    Q_PROPERTY(double top READ top WRITE setTop NOTIFY topChanged)
public:
    using QObject::QObject;
    // Before the application object exists: the on-screen keyboard as the input method, shown
    // in the overlay layer (never as a window of its own), unless an input method was chosen
    // in the environment.
    static void selectInputMethod();
    void watch(QWindow* window);
    bool touchTyping() const { return touchTyping_; }
    // Hides the keyboard until the next touch (a panel or prompt has closed).
    void reset() { setTouchTyping(false); }
    // The keyboard's top edge in the layer; the layer's height while hidden.
    double top() const { return top_; }
    void setTop(double top);

    QQuickItem* item() const { return item_; }
    void setItem(QQuickItem* item) { item_ = item; }

signals:
    void touchTypingChanged();
    void topChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setTouchTyping(bool on);
    QPointer<QWindow> window_;
    QPointer<QQuickItem> item_;
    bool touchTyping_ = false;
    double top_ = 1e9;
};

} // namespace panoply::overlay
