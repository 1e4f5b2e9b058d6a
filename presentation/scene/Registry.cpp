/*
 * Keeps component kinds in a map sorted by name, which gives null for an unknown name and an
 * ordered listing.
 */
#include "Registry.h"

namespace panoply::scene {

void ComponentRegistry::add(ComponentKind kind) {
    // Copied first, because the next call moves the kind away.
    const QString name = kind.name;
    kinds_.insert_or_assign(name, std::move(kind));
}

const ComponentKind* ComponentRegistry::find(const QString& name) const {
    auto it = kinds_.find(name);
    return it == kinds_.end() ? nullptr : &it->second;
}

QStringList ComponentRegistry::names() const {
    QStringList out;
    for (const auto& [name, kind] : kinds_)
        out << name;
    return out;
}

} // namespace panoply::scene
