#include "Overlays.h"

#include "Log.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <cmath>

namespace panoply::overlay {

QString kickMessage(const QString& reason) {
    if (reason == QLatin1String("new_connection"))
        return QStringLiteral("本屏已在其他设备登录,当前连接被替代。");
    QString m = QStringLiteral("连接已被服务器断开");
    if (!reason.isEmpty())
        m += QLatin1Char('(') + reason + QLatin1Char(')');
    return m + QStringLiteral("。");
}

double progressFill(double done, double total) {
    const double p = total > 0 ? std::min(100.0, done / total * 100) : 0.0;
    return std::round(p * 100) / 100;
}

QString progressLabel(double done, double total) {
    const double p = total > 0 ? std::min(100.0, done / total * 100) : 0.0;
    return QStringLiteral("正在更新内容 %1% · %2/%3 MB")
        .arg(qint64(std::floor(p)))
        .arg(done / 1048576, 0, 'f', 1)
        .arg(total / 1048576, 0, 'f', 1);
}

// --- badge ------------------------------------------------------------------------------------

OfflineBadge::OfflineBadge(OverlayLayer& layer) : item_(layer.create(QStringLiteral("OfflineBadge"))) {}

void OfflineBadge::setEnabled(bool on) {
    enabled_ = on;
    apply();
}

void OfflineBadge::setOffline(bool on) {
    show_ = on;
    apply();
}

void OfflineBadge::apply() {
    if (item_)
        item_->setVisible(show_ && enabled_);
}

bool OfflineBadge::visible() const {
    return item_ && item_->isVisible();
}

// --- notice -------------------------------------------------------------------------------------

NoticeOverlay::NoticeOverlay(OverlayLayer& layer, int level)
    : item_(layer.create(QStringLiteral("NoticeOverlay"))) {
    if (!item_)
        return;
    item_->setZ(level);
    // The button's signal reaches the action through a relay that lives with the item.
    auto* relay = new Relay(item_);
    relay->fire = [this] { pressAction(); };
    QObject::connect(item_, SIGNAL(action()), relay, SLOT(run()));
}

void NoticeOverlay::showKick(const QString& reason, std::function<void()> action) {
    if (!item_)
        return;
    action_ = std::move(action);
    item_->setProperty("title", QStringLiteral("连接已断开"));
    item_->setProperty("message", kickMessage(reason));
    item_->setProperty("actionVisible", true);
    item_->setVisible(true);
}

void NoticeOverlay::showFailure(const QString& message) {
    if (!item_)
        return;
    action_ = nullptr;
    item_->setProperty("title", QStringLiteral("启动失败"));
    item_->setProperty("message", message);
    item_->setProperty("actionVisible", false);
    item_->setVisible(true);
}

void NoticeOverlay::hide() {
    action_ = nullptr;
    if (item_)
        item_->setVisible(false);
}

bool NoticeOverlay::visible() const {
    return item_ && item_->isVisible();
}
QString NoticeOverlay::title() const {
    return item_ ? item_->property("title").toString() : QString();
}
QString NoticeOverlay::message() const {
    return item_ ? item_->property("message").toString() : QString();
}

void NoticeOverlay::pressAction() {
    if (auto a = action_)
        a();
}

// --- progress -----------------------------------------------------------------------------------

UpdateProgress::UpdateProgress(OverlayLayer& layer, Timers* timers)
    : item_(layer.create(QStringLiteral("UpdateProgress"))), timers_(timers) {}

void UpdateProgress::cancelHide() {
    if (hideTimer_)
        timers_->cancel(hideTimer_);
    hideTimer_ = 0;
}

void UpdateProgress::show() {
    cancelHide();
    if (item_)
        item_->setProperty("shown", true);
}

void UpdateProgress::update(double done, double total) {
    if (!item_)
        return;
    item_->setProperty("fill", progressFill(done, total));
    item_->setProperty("label", progressLabel(done, total));
}

void UpdateProgress::done() {
    if (item_)
        item_->setProperty("fill", 100.0);
    cancelHide();
    hideTimer_ = timers_->start(kHideDelayMs, [this] {
        hideTimer_ = 0;
        if (item_)
            item_->setProperty("shown", false);
    });
}

void UpdateProgress::hide() {
    cancelHide();
    if (item_)
        item_->setProperty("shown", false);
}

bool UpdateProgress::shown() const {
    return item_ && item_->property("shown").toBool();
}
double UpdateProgress::fill() const {
    return item_ ? item_->property("fill").toDouble() : 0;
}
QString UpdateProgress::label() const {
    return item_ ? item_->property("label").toString() : QString();
}

// --- video --------------------------------------------------------------------------------------

VideoPopup::VideoPopup(OverlayLayer& layer) : item_(layer.create(QStringLiteral("VideoPopup"))) {}

void VideoPopup::open(const QString& source) {
    if (item_)
        QMetaObject::invokeMethod(item_, "openVideo", Q_ARG(QVariant, source));
}

void VideoPopup::close() {
    if (item_)
        QMetaObject::invokeMethod(item_, "closeVideo");
}

bool VideoPopup::isOpen() const {
    return item_ && item_->property("opened").toBool();
}

// --- layer --------------------------------------------------------------------------------------

OverlayLayer::OverlayLayer(QQuickItem* parent, Timers* timers) : engine_(std::make_unique<QQmlEngine>()) {
    layer_ = new QQuickItem(parent);
    layer_->setZ(1); // above the stage, its sibling
    auto fit = [this, parent] { layer_->setSize(parent->size()); };
    fit();
    connect(parent, &QQuickItem::widthChanged, this, fit);
    connect(parent, &QQuickItem::heightChanged, this, fit);
    if (!timers)
        ownTimers_ = std::make_unique<RealTimers>();
    Timers* t = timers ? timers : ownTimers_.get();
    video_ = std::make_unique<VideoPopup>(*this);
    badge_ = std::make_unique<OfflineBadge>(*this);
    notice_ = std::make_unique<NoticeOverlay>(*this);
    progress_ = std::make_unique<UpdateProgress>(*this, t);
}

OverlayLayer::~OverlayLayer() {
    delete layer_; // the overlays' items go with it, before their engine
}

QQuickItem* OverlayLayer::create(const QString& name) {
    QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/overlay/%1.qml").arg(name)));
    // Parented before its bindings run, so that anchors to the layer resolve.
    QObject* obj = component.beginCreate(engine_->rootContext());
    auto* item = qobject_cast<QQuickItem*>(obj);
    if (!item) {
        log::error(QStringLiteral("[main] overlay %1 failed: %2").arg(name, component.errorString()));
        delete obj;
        return nullptr;
    }
    item->setParentItem(layer_);
    item->setParent(layer_);
    component.completeCreate();
    return item;
}

void OverlayLayer::showStartupFailure(const QString& message) {
    if (!failure_)
        failure_ = std::make_unique<NoticeOverlay>(*this, 1000);
    failure_->showFailure(message);
}

} // namespace panoply::overlay
