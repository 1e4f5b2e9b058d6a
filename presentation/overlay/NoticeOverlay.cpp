/*
 * Holds what the full-window notice shows; set() takes every change and emits changed() only when
 * something differs. showKick() stores the button's action, while showFailure() and hide() drop
 * it, in each case before set(), so a listener on changed() already finds the matching action.
 */
#include "NoticeOverlay.h"

namespace panoply::overlay {

QString kickMessage(const QString& reason) {
    if (reason == QLatin1String("new_connection"))
        return QStringLiteral("本屏已在其他设备登录,当前连接被替代。");
    QString m = QStringLiteral("连接已被服务器断开");
    if (!reason.isEmpty())
        m += QLatin1Char('(') + reason + QLatin1Char(')');
    return m + QStringLiteral("。");
}

void NoticeOverlay::set(bool shown, const QString& title, const QString& message, bool action) {
    if (shown == shown_ && title == title_ && message == message_ && action == actionVisible_)
        return;
    shown_ = shown;
    title_ = title;
    message_ = message;
    actionVisible_ = action;
    emit changed();
}

void NoticeOverlay::showKick(const QString& reason, std::function<void()> action) {
    action_ = std::move(action);
    set(true, QStringLiteral("连接已断开"), kickMessage(reason), true);
}

void NoticeOverlay::showFailure(const QString& message) {
    action_ = nullptr;
    set(true, QStringLiteral("启动失败"), message, false);
}

void NoticeOverlay::hide() {
    action_ = nullptr;
    set(false, title_, message_, actionVisible_);
}

void NoticeOverlay::pressAction() {
    // Runs a copy, so the action may itself call hide() or showKick() and replace action_
    // meanwhile.
    if (auto a = action_)
        a();
}

} // namespace panoply::overlay
