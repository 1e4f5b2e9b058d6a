#pragma once
// Text on the stage: the text style of a record and the text box (text with an optional rounded
// box behind it) that the "text" and "datetime" kinds show.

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

// Builds the text box, places it, and gives it as a component; `extend` adds what a kind needs.
void mountTextBox(const QJsonObject& record, const QString& text, const ContextPtr& ctx, MountDone done,
                  std::function<void(MountedComponent&, const std::shared_ptr<TextBox>&)> extend = {});

// Whether a record's field is there at all (neither missing nor null).
bool present(const QJsonValue& v);

} // namespace panoply::scene
