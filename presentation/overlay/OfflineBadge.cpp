#include "OfflineBadge.h"

namespace panoply::overlay {

void OfflineBadge::setEnabled(bool on) {
    const bool was = visible();
    enabled_ = on;
    apply(was);
}

void OfflineBadge::setOffline(bool on) {
    const bool was = visible();
    show_ = on;
    apply(was);
}

void OfflineBadge::apply(bool wasShown) {
    if (visible() != wasShown)
        emit shownChanged();
}

} // namespace panoply::overlay
