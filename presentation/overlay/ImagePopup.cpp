#include "ImagePopup.h"

#include "JsonText.h"
#include "Sprite.h"

#include "Log.h"

#include <QCursor>
#include <QEasingCurve>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QWheelEvent>

#include <cmath>

namespace panoply::overlay {

namespace {
QString idText(const QJsonValue& id) {
    return json::valueText(id);
}
} // namespace

ImagePopup::ImagePopup(Timers* timers, QObject* parent)
    : QObject(parent), timers_(timers), idleTimer_(timers) {
    settle_.setDuration(kSettleMs);
    settle_.setEasingCurve(QEasingCurve::OutCubic); // ease-out
    settle_.setStartValue(0.0);
    settle_.setEndValue(1.0);
    // Blends from the view captured in apply() towards the current gesture target: going from
    // scale 1 to 2, t = 0.5 shows 1.5.
    connect(&settle_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double t = v.toDouble();
        const double scale = settleFromScale_ + (gestures_.scale() - settleFromScale_) * t;
        showView(scale, settleFromPan_ + (gestures_.pan() - settleFromPan_) * t);
    });
}

ImagePopup::~ImagePopup() {
    // Hands back the cache use held for the current texture; otherwise the cache would still count
    // this viewer as a user.
    setPicture(nullptr, {});
}

// The clock of the double-tap and tap-close rules: the timers' own.
qint64 ImagePopup::now() const {
    return timers_->now();
}

// Null and undefined ids are dropped. The fallback is tried only for an empty array, so an array
// of nothing but nulls opens nothing and leaves a viewer that is already open as it was. Opening
// while open swaps the pictures without another openedChanged.
void ImagePopup::open(const QJsonArray& imageIds, const QJsonValue& fallback, const QString& title,
                      const QString& desc) {
    std::vector<QJsonValue> list;
    if (!imageIds.isEmpty()) {
        for (const QJsonValue& v : imageIds)
            if (!v.isNull() && !v.isUndefined())
                list.push_back(v);
    } else if (!fallback.isNull() && !fallback.isUndefined()) {
        list.push_back(fallback);
    }
    if (list.empty())
        return;
    // The fields are all set before the first signal, so a binding that rereads count, index or
    // title sees the new set and never a mix.
    images_ = std::move(list);
    index_ = 0;
    const bool wasOpen = opened_;
    opened_ = true;
    title_ = title;
    desc_ = desc;
    emit captionChanged();
    emit imagesChanged();
    if (!wasOpen)
        emit openedChanged();
    showPicture();
    armIdle();
}

void ImagePopup::close() {
    if (!opened_)
        return;
    opened_ = false;
    idleTimer_.cancel();
    tapTimers_.clear();
    gestures_.clearGesture();
    settle_.stop();
    // Makes a load still under way stale, so its late reply cannot put a picture into the closed
    // viewer.
    ++showing_;
    setPicture(nullptr, {});
    emit openedChanged();
}

void ImagePopup::step(int direction) {
    const int n = count();
    if (!opened_ || n < 2)
        return;
    // The inner + n is needed because % keeps the sign of the dividend: from index 0 of 3, a step
    // of -1 gives (-1 % 3 + 3) % 3 = 2, the last picture.
    index_ = ((index_ + direction) % n + n) % n;
    emit imagesChanged();
    showPicture();
    armIdle();
}

void ImagePopup::touched() {
    armIdle();
}

void ImagePopup::armIdle() {
    // The full idle time is counted afresh from here; an idleCloseMs_ of zero or less turns idle
    // closing off.
    idleTimer_.cancel();
    if (opened_ && idleCloseMs_ > 0)
        idleTimer_.start(idleCloseMs_, [this] { close(); });
}

void ImagePopup::showPicture() {
    gestures_.resetView();
    settle_.stop();
    showView(1, {});
    const quint64 showing = ++showing_;
    const QJsonValue id = images_[size_t(index_)];
    const std::optional<QString> source = resolve_ ? resolve_(id) : std::nullopt;
    if (!source || !cache_) {
        gestures_.clearPicture();
        setPicture(nullptr, {});
        return;
    }
    // At most what the viewer can show: the fit box at the largest zoom.
    const QSizeF v = gestures_.viewport();
    const double most = ViewerGestures::kMaxScale * dpr_;
    const QSize want(int(std::ceil(v.width() * ViewerGestures::kFitWidth * most)),
                     int(std::ceil(v.height() * ViewerGestures::kFitHeight * most)));
    // A copy of its own: opening the viewer on a picture the scene shows must not leave the
    // scene's texture at the viewer's size once the viewer closes.
    cache_->load(
        stage::TextureCache::apart(*source, u"viewer"),
        lifetime_.wrap([this, showing, source = stage::TextureCache::apart(*source, u"viewer"),
                        id](Result<stage::TexturePtr> r) {
            if (showing != showing_)
                return; // closed, or another picture chosen meanwhile
            if (!r.ok()) {
                log::warn(log::Area::App,
                          QStringLiteral("image viewer: picture %1 failed: %2").arg(idText(id), r.error()));
                gestures_.clearPicture();
                setPicture(nullptr, {});
                return;
            }
            gestures_.setPicture(QSizeF(r.value()->sourceSize()));
            settle_.stop();
            showView(gestures_.scale(), gestures_.pan());
            const bool same = texture_ == r.value();
            setPicture(r.value(), source);
            if (same)
                emit pictureChanged(); // another fit for the same picture
        }),
        want);
}

// The new use is acquired before the old one is released, so reloading the same key never drops
// its use to zero in between. source_ is emptied together with the texture, so a later call does
// not release the same use twice.
void ImagePopup::setPicture(stage::TexturePtr texture, const QString& source) {
    if (cache_ && texture)
        cache_->acquire(source, texture);
    if (cache_ && !source_.isEmpty())
        cache_->release(source_);
    const bool changed = texture_ != texture;
    texture_ = std::move(texture);
    source_ = texture_ ? source : QString();
    if (changed)
        emit pictureChanged();
}

void ImagePopup::showView(double scale, QPointF pan) {
    if (scale == shownScale_ && pan == shownPan_)
        return;
    shownScale_ = scale;
    shownPan_ = pan;
    emit viewChanged();
}

void ImagePopup::apply(ViewerGestures::Outcome out) {
    if (out.apply) {
        if (out.animate) {
            settle_.stop();
            // Starts from what is on screen, not from the previous target: a settle from 1 to 2
            // interrupted at 1.5 continues from 1.5 without a jump.
            settleFromScale_ = shownScale_;
            settleFromPan_ = shownPan_;
            if (settleFromScale_ != gestures_.scale() || settleFromPan_ != gestures_.pan())
                settle_.start();
        } else {
            settle_.stop();
            showView(gestures_.scale(), gestures_.pan());
        }
    }
    if (out.tapOutside) {
        // Closes unless a later tap ended meanwhile (it would have moved lastTapAt on).
        auto slot = std::make_unique<TimerSlot>(timers_);
        TimerSlot* raw = slot.get();
        tapTimers_.push_back(std::move(slot));
        raw->start(kTapCloseMs, [this, raw] {
            // A tap ending at 1000 is checked at about 1300: 300 is at least 280, so the viewer
            // closes. A second tap ending at 1150 leaves only 150 and keeps it open. The slack
            // allows for a timer that fires a little early.
            const bool close = opened_ && now() - gestures_.lastTapAt() >= kTapCloseMs - kTapCloseSlackMs;
            std::erase_if(tapTimers_, [raw](const auto& t) { return t.get() == raw; });
            if (close)
                this->close();
        });
    }
}

void ImagePopup::pointerPressed(int id, QPointF p) {
    if (!opened_)
        return;
    // Presses and wheel turns restart the idle time; moves and releases do not.
    armIdle();
    apply(gestures_.press(id, p));
}

void ImagePopup::pointersMoved(const std::vector<std::pair<int, QPointF>>& moved) {
    if (opened_)
        apply(gestures_.move(moved));
}

void ImagePopup::pointerReleased(int id, QPointF p) {
    if (opened_)
        apply(gestures_.release(id, p, now()));
}

void ImagePopup::pointerCancelled(int id) {
    if (opened_)
        apply(gestures_.cancel(id));
}

void ImagePopup::wheelTurned(QPointF p, QPoint angleDelta) {
    if (!opened_)
        return;
    armIdle();
    apply(gestures_.wheel(p, angleDelta));
}

// --- PopupPicture ---------------------------------------------------------------------------

PopupPicture::PopupPicture(QQuickItem* parent) : QQuickItem(parent) {
    stage_ = new stage::StageItem(this);
    stage_->setAcceptedMouseButtons(Qt::NoButton);
    stage_->setAcceptTouchEvents(false);
    stage_->setAcceptHoverEvents(false);
    // The stage's root owns the sprite; sprite_ only borrows it.
    sprite_ = stage_->root()->addChild(std::make_unique<stage::Sprite>());
    sprite_->setAnchor(0);
}

void PopupPicture::setModel(ImagePopup* model) {
    if (model_ == model)
        return;
    if (model_)
        disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    if (model_)
        connect(model_, &ImagePopup::pictureChanged, this, &PopupPicture::pictureChanged);
    // Called by hand because the new model may already hold a picture and will not signal it
    // again; with a null model this clears the sprite's texture.
    pictureChanged();
    emit modelChanged();
}

void PopupPicture::pictureChanged() {
    sprite_->setTexture(model_ ? model_->texture() : nullptr);
    sprite_->setSize(width(), height());
}

void PopupPicture::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    stage_->setSize(newGeometry.size());
    sprite_->setSize(newGeometry.width(), newGeometry.height());
}

// --- PopupGestureArea -----------------------------------------------------------------------

PopupGestureArea::PopupGestureArea(QQuickItem* parent) : QQuickItem(parent) {
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptTouchEvents(true);
    setCursor(Qt::BlankCursor);
}

void PopupGestureArea::mousePressEvent(QMouseEvent* e) {
    e->accept(); // and so the mouse is grabbed: its moves and release come here
    // Other buttons count as activity but start no gesture, so only the left button sets
    // mouseDown_.
    if (e->button() != Qt::LeftButton) {
        if (model_)
            model_->touched();
        return;
    }
    mouseDown_ = true;
    if (model_)
        model_->pointerPressed(kMouseId, e->position());
}

void PopupGestureArea::mouseMoveEvent(QMouseEvent* e) {
    if (mouseDown_ && model_)
        model_->pointerMoved(kMouseId, e->position());
}

void PopupGestureArea::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !mouseDown_)
        return;
    // Cleared before the model is told, so an ungrab that follows the release finds nothing held
    // and does not cancel a finished pointer.
    mouseDown_ = false;
    if (model_)
        model_->pointerReleased(kMouseId, e->position());
}

void PopupGestureArea::mouseUngrabEvent() {
    if (!mouseDown_)
        return;
    mouseDown_ = false;
    if (model_)
        model_->pointerCancelled(kMouseId);
}

void PopupGestureArea::touchEvent(QTouchEvent* e) {
    e->accept();
    std::vector<std::pair<int, QPointF>> moved; // taken as one step, so a pinch stays centred
    for (const QEventPoint& p : e->points())
        if (p.state() == QEventPoint::Updated)
            moved.emplace_back(p.id(), p.position());
    // Moves go ahead of the presses and releases of the same event, so a lifted finger ends a
    // gesture whose other fingers are already at their newest positions.
    if (!moved.empty() && model_)
        model_->pointersMoved(moved);
    for (const QEventPoint& p : e->points()) {
        const int id = p.id();
        switch (p.state()) {
        case QEventPoint::Pressed:
            touches_.push_back(id);
            if (model_)
                model_->pointerPressed(id, p.position());
            break;
        case QEventPoint::Released:
            std::erase(touches_, id);
            if (model_)
                model_->pointerReleased(id, p.position());
            break;
        default:
            break;
        }
    }
    if (e->type() == QEvent::TouchCancel)
        touchUngrabEvent();
}

void PopupGestureArea::touchUngrabEvent() {
    // The list is emptied before the cancels go out, so an ungrab arriving after a TouchCancel
    // does not cancel the same fingers again.
    const std::vector<int> gone = std::exchange(touches_, {});
    for (int id : gone)
        if (model_)
            model_->pointerCancelled(id);
}

void PopupGestureArea::wheelEvent(QWheelEvent* e) {
    e->accept(); // nothing beneath scrolls
    if (model_)
        model_->wheelTurned(e->position(), e->angleDelta());
}

} // namespace panoply::overlay
