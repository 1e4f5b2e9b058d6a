// The "text" kind: a text box showing the record's content.

#include "Registry.h"
#include "TextBox.h"

namespace panoply::scene {

namespace {

struct TextFields : Fields {
    TextFields() : Fields({&boxedTextFields()}) {}
    Text content{*this, "content", {}, Text::Reading::Shown}; // line breaks start new lines
};

const TextFields& textFields() {
    static const TextFields f;
    return f;
}

void textComponent(const QJsonObject& rec, const ContextPtr& ctx, MountDone done) {
    mountTextBox(rec, textFields().content.value(rec), ctx, std::move(done));
}

} // namespace

const ComponentKind& textKind() {
    static const ComponentKind kind{QStringLiteral("text"), textComponent, &textFields()};
    return kind;
}

} // namespace panoply::scene
