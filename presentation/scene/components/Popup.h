#pragma once
// What a tap on a picture opens: the `popup` object of "image", "carousel" and each floating
// picture.

#include "Fields.h"
#include "SceneTypes.h"

namespace panoply::scene {

struct PopupFields : Fields {
    // "video" with a `media_id` makes an image play that video; otherwise an image popup.
    Choice kind{*this, "kind", {"image", "video"}, QString()};
    MediaId media_id{*this, "media_id"};
    Text title{*this, "title"};
    Text desc{*this, "desc"};
    MediaIdList image_ids{*this, "image_ids", MediaIdList::Nulls::Skipped};
};
const PopupFields& popupFields();

// A record's `popup` object as the popup viewer reads it (an empty one when it is not an object).
PopupSpec readPopupSpec(const QJsonValue& value);

} // namespace panoply::scene
