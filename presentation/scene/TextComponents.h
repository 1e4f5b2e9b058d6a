#pragma once
// Text on the stage: the text style of a record, the text box (text with an optional rounded
// box behind it), and the "text" and "datetime" component kinds.

#include "SceneTypes.h"
#include "TextLayout.h"

#include <QDateTime>

namespace panoply::stage {
class TextNode;
class ShapeNode;
class Sprite;
} // namespace panoply::stage

namespace panoply::scene {

// Fails when `color` or `stroke.color` is not a colour.
Result<stage::TextStyle> buildTextStyle(const QJsonObject& record, const Metrics& m);

class TextBox {
public:
    std::unique_ptr<stage::Node> view; // handed to the scene; the pointers below stay valid
    void setText(const QString& text);
    double width() const { return w_; }
    double height() const { return h_; }
    stage::TextNode* textNode() const { return text_; }

private:
    friend void buildTextBox(const QJsonObject&, const QString&, const ContextPtr&,
                             std::function<void(Result<std::shared_ptr<TextBox>>)>);
    void layout();

    QJsonObject box_;
    Metrics metrics_;
    bool boxed_ = false, fixed_ = false;
    QString type_;
    double padX_ = 0, padY_ = 0, fw_ = 0, fh_ = 0, radius_ = 0;
    stage::ShapeNode* fill_ = nullptr;
    stage::Node* pictureHolder_ = nullptr;
    stage::Sprite* picture_ = nullptr;
    stage::ShapeNode* mask_ = nullptr;
    stage::ShapeNode* border_ = nullptr;
    stage::TextNode* text_ = nullptr;
    double w_ = 0, h_ = 0;
};

// Completes after the box's picture, if any, has loaded or failed.
void buildTextBox(const QJsonObject& record, const QString& text, const ContextPtr& ctx,
                  std::function<void(Result<std::shared_ptr<TextBox>>)> done);

QString formatDateTime(const QDateTime& when, const QString& format, bool hour12);
// The clock "datetime" reads; replaceable so that tests and renders are reproducible.
void setDateTimeSource(std::function<QDateTime()> now);

void registerTextComponents();
// Every component kind the player knows.
void registerBuiltinComponents();

} // namespace panoply::scene
