#pragma once
// One line of overlay text with a soft shadow (offset and blur), which a QML Text's styles
// cannot give (their shadow is hard). Drawn by the stage's text node on a small stage of its
// own, in the application's font; drawn again only when the text or a look changes.

#include <QColor>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace panoply::stage {
class StageItem;
class TextNode;
} // namespace panoply::stage

namespace panoply::overlay {

class ShadowedText : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(double pixelSize MEMBER pixelSize_ WRITE setPixelSize NOTIFY looksChanged)
    Q_PROPERTY(QColor color MEMBER colour_ WRITE setColour NOTIFY looksChanged)
    Q_PROPERTY(QColor shadowColor MEMBER shadowColour_ WRITE setShadowColour NOTIFY looksChanged)
    Q_PROPERTY(double shadowBlur MEMBER shadowBlur_ WRITE setShadowBlur NOTIFY looksChanged)
    Q_PROPERTY(double shadowOffsetY MEMBER shadowOffsetY_ WRITE setShadowOffsetY NOTIFY looksChanged)
public:
    explicit ShadowedText(QQuickItem* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    void setPixelSize(double size);
    void setColour(const QColor& colour);
    void setShadowColour(const QColor& colour);
    void setShadowBlur(double blur);
    void setShadowOffsetY(double y);

signals:
    void textChanged();
    void looksChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void redraw();

    stage::StageItem* stage_ = nullptr;
    stage::TextNode* node_ = nullptr;
    QString text_;
    double pixelSize_ = 12;
    QColor colour_ = Qt::white;
    QColor shadowColour_ = Qt::transparent;
    double shadowBlur_ = 0;
    double shadowOffsetY_ = 0;
};

} // namespace panoply::overlay
