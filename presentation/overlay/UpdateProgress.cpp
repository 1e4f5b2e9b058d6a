/*
 * Turns byte counts into a percentage and a label and announces only real changes; done() fills
 * the strip and hides it after a delay.
 */
#include "UpdateProgress.h"

#include <cmath>

namespace panoply::overlay {

double progressFill(double done, double total) {
    const double p = total > 0 ? std::min(100.0, done / total * 100) : 0.0;
    // Two decimals: 1 of 3 gives 33.33.
    return std::round(p * 100) / 100;
}

QString progressLabel(double done, double total) {
    // The label rounds down, so 99.9 reads 99% and 100% waits for the end.
    const double p = total > 0 ? std::min(100.0, done / total * 100) : 0.0;
    return QStringLiteral("正在更新内容 %1% · %2/%3 MB")
        .arg(qint64(std::floor(p)))
        .arg(done / 1048576, 0, 'f', 1)
        .arg(total / 1048576, 0, 'f', 1);
}

UpdateProgress::UpdateProgress(Timers* timers, QObject* parent) : QObject(parent), hideTimer_(timers) {}

void UpdateProgress::set(bool shown, double fill, const QString& label) {
    if (shown == shown_ && fill == fill_ && label == label_)
        return;
    shown_ = shown;
    fill_ = fill;
    label_ = label;
    emit changed();
}

void UpdateProgress::show() {
    // A hide pending from an earlier done() would otherwise close the strip just shown.
    hideTimer_.cancel();
    set(true, fill_, label_);
}

void UpdateProgress::update(double done, double total) {
    set(shown_, progressFill(done, total), progressLabel(done, total));
}

void UpdateProgress::done() {
    set(shown_, 100.0, label_);
    hideTimer_.start(kHideDelayMs, [this] { set(false, fill_, label_); });
}

void UpdateProgress::hide() {
    hideTimer_.cancel();
    set(false, fill_, label_);
}

} // namespace panoply::overlay
