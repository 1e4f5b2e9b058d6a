#pragma once
// The offline badge's state: shown exactly while the screen is offline and the badge setting is
// on. Its view (OfflineBadgeView.qml) binds to `shown`.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace panoply::overlay {

class OfflineBadge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overlay layer")
    Q_PROPERTY(bool shown READ visible NOTIFY shownChanged)
public:
    using QObject::QObject;
    void setEnabled(bool on);
    void setOffline(bool on);
    bool visible() const { return show_ && enabled_; }
    QQuickItem* item() const { return item_; }
    void setItem(QQuickItem* item) { item_ = item; }

signals:
    void shownChanged();

private:
    void apply(bool wasShown);
    QPointer<QQuickItem> item_;
    bool show_ = false;
    bool enabled_ = true;
};

} // namespace panoply::overlay
