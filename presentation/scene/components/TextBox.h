#pragma once
// The text box "text" and "datetime" show: text with an optional rounded box behind it, filled
// with a colour or a picture and outlined by a border, hugging the text or of a fixed size in
// which the text wraps.

#include "Decoration.h"
#include "Fields.h"
#include "SceneTypes.h"
#include "TextStyle.h"

namespace panoply::stage {
class TextNode;
class ShapeNode;
class Sprite;
} // namespace panoply::stage

namespace panoply::scene {

struct PaddingFields : Fields {
    Number x{*this, "x", Unit::Short, 0.01};
    Number y{*this, "y", Unit::Short, 0.01};
};
// A text box's border, whose opacity multiplies its colour's alpha.
struct BoxBorderFields : BorderFields {
    Number opacity{*this, "opacity", Unit::Fraction, 1, between(0, 1)};
};
const PaddingFields& paddingFields();
const BoxBorderFields& boxBorderFields();

// `type`: "none" (no box), "color" (filled), "image" (a picture); any other name a box with
// padding and border but no fill.
struct BoxFields : Fields {
    Text type{*this, "type", QStringLiteral("none")};
    Object padding{*this, "padding", paddingFields()};
    Choice size_mode{*this, "size_mode", {"fixed", "hug"}, "hug"};
    Number w{*this, "w", Unit::Short, 0.3, atLeast(0)};
    Number h{*this, "h", Unit::Short, 0.12, atLeast(0)};
    Number radius{*this, "radius", Unit::Short, 0}; // negative counts as 0
    ColourField color{*this, "color", "#00000066", ColourField::Reading::BoxFill};
    MediaId media_id{*this, "media_id"};
    Choice fill{*this, "fill", {"stretch", "cover"}, "stretch", QStringLiteral("cover")};
    Object border{*this, "border", boxBorderFields()};
};
const BoxFields& boxFields();

// What a kind that shows a text box reads: the common fields, the text style and `box`.
struct BoxedTextFields : Fields {
    BoxedTextFields() : Fields({&commonFields(), &textStyleFields()}) {}
    Object box{*this, "box", boxFields()}; // absent: no box
};
const BoxedTextFields& boxedTextFields();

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

    bool boxed_ = false, fixed_ = false, filled_ = false, stretched_ = true;
    double padX_ = 0, padY_ = 0, fw_ = 0, fh_ = 0, radius_ = 0;
    QColor fillColour_;
    std::optional<std::pair<QColor, double>> border_; // colour with its alpha, width in pixels
    stage::ShapeNode* fill_ = nullptr;
    stage::Node* pictureHolder_ = nullptr;
    stage::Sprite* picture_ = nullptr;
    stage::ShapeNode* mask_ = nullptr;
    stage::ShapeNode* borderShape_ = nullptr;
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
