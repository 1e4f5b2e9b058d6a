#pragma once
// The download progress strip's state: shown, fill (percent) and label, and the hide that
// follows `done`. Its view (UpdateProgressView.qml) binds to it and animates.

#include "DownloadRun.h"
#include "Timers.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace panoply::overlay {

// "正在更新内容 P% · D/T MB" and the fill in percent.
QString progressLabel(double done, double total);
double progressFill(double done, double total);

class UpdateProgress : public QObject, public ProgressView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overlay layer")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(double fill READ fill NOTIFY changed)
    Q_PROPERTY(QString label READ label NOTIFY changed)
public:
    static constexpr int kHideDelayMs = 600;
    UpdateProgress(Timers* timers, QObject* parent = nullptr);
    void show() override;
    void update(double done, double total) override;
    void done() override;
    void hide() override;
    bool shown() const { return shown_; }
    double fill() const { return fill_; }
    QString label() const { return label_; }

    QQuickItem* item() const { return item_; }
    void setItem(QQuickItem* item) { item_ = item; }

signals:
    void changed();

private:
    void set(bool shown, double fill, const QString& label);
    QPointer<QQuickItem> item_;
    TimerSlot hideTimer_;
    bool shown_ = false;
    double fill_ = 0;
    QString label_;
};

} // namespace panoply::overlay
