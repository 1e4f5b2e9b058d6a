#pragma once
// The full-window notice's state: the disconnection notice with its "重新连接" action, or a
// notice without a button (the start-up failure). Its view (NoticeView.qml) binds to it and
// calls `pressAction` from the button.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace panoply::overlay {

QString kickMessage(const QString& reason);

class NoticeOverlay : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overlay layer")
    Q_PROPERTY(bool shown READ visible NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool actionVisible READ actionVisible NOTIFY changed)
    Q_PROPERTY(QString actionText READ actionText CONSTANT)
public:
    using QObject::QObject;
    void showKick(const QString& reason, std::function<void()> action);
    // The start-up failure notice: no button, stays.
    void showFailure(const QString& message);
    void hide();

    bool visible() const { return shown_; }
    QString title() const { return title_; }
    QString message() const { return message_; }
    bool actionVisible() const { return actionVisible_; }
    QString actionText() const { return QStringLiteral("重新连接"); }
    // What the button does.
    Q_INVOKABLE void pressAction();

    QQuickItem* item() const { return item_; }
    void setItem(QQuickItem* item) { item_ = item; }

signals:
    void changed();

private:
    void set(bool shown, const QString& title, const QString& message, bool action);
    QPointer<QQuickItem> item_;
    std::function<void()> action_;
    bool shown_ = false;
    QString title_;
    QString message_;
    bool actionVisible_ = false;
};

} // namespace panoply::overlay
