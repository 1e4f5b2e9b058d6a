// The "text" kind: a text box showing the record's content.

#include "Components.h"
#include "TextBox.h"

namespace panoply::scene {

void textComponent(const QJsonObject& rec, const ContextPtr& ctx, MountDone done) {
    const QJsonValue content = rec.value(QLatin1String("content"));
    const QString text =
        content.isString() ? content.toString() : (present(content) ? describe(content) : QString());
    mountTextBox(rec, text, ctx, std::move(done));
}

} // namespace panoply::scene
