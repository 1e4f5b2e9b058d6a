#pragma once
// The image viewer's view and gestures, without a window: the picture's fit, the visitor's zoom
// and pan, pinch, wheel, taps and double taps. Positions are logical pixels in the viewer.

#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <utility>
#include <vector>

namespace panoply::overlay {

class ViewerGestures {
public:
    static constexpr double kMinScale = 0.5;
    static constexpr double kMaxScale = 4;
    static constexpr double kWheelStep = 1.15;
    static constexpr double kFitWidth = 0.98;
    static constexpr double kFitHeight = 0.9;
    static constexpr double kGestureSlack = 80;
    static constexpr double kMoveThreshold = 2;
    static constexpr int kDoubleTapMs = 300;
    static constexpr double kDoubleTapDistance = 40;

    // What a call asks of the view.
    struct Outcome {
        bool apply = false;      // show the new view
        bool animate = false;    // ease to it instead of jumping
        bool tapOutside = false; // a single tap beside the picture ended: arm the close check
    };

    void setViewport(QSizeF size) { viewport_ = size; }
    QSizeF viewport() const { return viewport_; }
    // A picture of this natural size has loaded: fit it. The view is the visitor's: a zoom made
    // while it loaded stays (showing a picture resets the view when it starts).
    void setPicture(QSizeF natural);
    // No picture shows (it failed): every tap is beside it.
    void clearPicture();
    void resetView();
    // Forgets pointers and gesture state (closing).
    void clearGesture();

    double fitScale() const { return fitScale_; }
    double scale() const { return scale_; }
    QPointF pan() const { return pan_; }
    QSizeF picture() const { return picture_; }
    // The picture's on-screen rectangle.
    QRectF pictureRect() const;

    Outcome press(int id, QPointF p);
    Outcome move(int id, QPointF p) { return move({{id, p}}); }
    // Several pointers moved at once (one touch event): one step for all of them.
    Outcome move(const std::vector<std::pair<int, QPointF>>& moved);
    Outcome release(int id, QPointF p, qint64 nowMs);
    Outcome cancel(int id);
    // A wheel turn; `angleDelta` as Qt gives it.
    Outcome wheel(QPointF p, QPoint angleDelta);
    qint64 lastTapAt() const { return lastTapAt_; }
    int pointerCount() const { return int(pointers_.size()); }

    void zoomAbout(QPointF p, double target);
    void clampPan(double slack);

private:
    QPointF centre() const { return QPointF(viewport_.width() / 2, viewport_.height() / 2); }
    std::vector<std::pair<int, QPointF>>::iterator find(int id);
    QPointF midpoint() const;
    double spread() const;
    Outcome settle();

    QSizeF viewport_;
    QSizeF picture_{1, 1};
    bool hasPicture_ = true;
    double fitScale_ = 1;
    double scale_ = 1;
    QPointF pan_;
    std::vector<std::pair<int, QPointF>> pointers_; // in order of pressing
    double pinchStartDist_ = 0;
    double pinchStartScale_ = 1;
    std::optional<QPointF> lastCenter_;
    std::optional<QPointF> downPos_;
    bool moved_ = false;
    qint64 lastTapAt_ = 0;
    std::optional<QPointF> lastTapPos_;
};

} // namespace panoply::overlay
