#pragma once
// A soft drop shadow under a rounded box, as the overlays' looks give it: offset, blur (a
// Gaussian of standard deviation blur / 2) and colour. Drawn once per size from a small
// blurred picture that the GPU scales up; nothing is blurred again while the box's contents
// change (a playing video, a zoomed picture).

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace panoply::overlay {

class SoftShadow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double radius MEMBER radius_ NOTIFY looksChanged)
    Q_PROPERTY(double blur MEMBER blur_ NOTIFY looksChanged)
    Q_PROPERTY(double offsetX MEMBER offsetX_ NOTIFY looksChanged)
    Q_PROPERTY(double offsetY MEMBER offsetY_ NOTIFY looksChanged)
    Q_PROPERTY(QColor color MEMBER colour_ NOTIFY looksChanged)
public:
    explicit SoftShadow(QQuickItem* parent = nullptr);

signals:
    void looksChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void redraw();

    double radius_ = 0;
    double blur_ = 0;
    double offsetX_ = 0;
    double offsetY_ = 0;
    QColor colour_ = QColor(0, 0, 0, 128);
    QImage picture_;
    QRectF pictureRect_; // in item coordinates
    bool pictureChanged_ = false;
};

} // namespace panoply::overlay
