/*
 * Reads a `popup` value into a PopupSpec through one shared set of field readers; a value that is
 * not an object is read as an empty one.
 */
#include "Popup.h"

namespace panoply::scene {

const PopupFields& popupFields() {
    static const PopupFields fields;
    return fields;
}

PopupSpec readPopupSpec(const QJsonValue& value) {
    const QJsonObject o = value.toObject();
    const PopupFields& f = popupFields();
    PopupSpec p;
    p.kind = f.kind.value(o);
    p.media_id = f.media_id.value(o);
    // A missing id becomes JSON null, so the spec never holds an undefined one.
    if (p.media_id.isUndefined())
        p.media_id = QJsonValue(QJsonValue::Null);
    p.title = f.title.value(o);
    p.desc = f.desc.value(o);
    p.image_ids = f.image_ids.value(o);
    return p;
}

} // namespace panoply::scene
