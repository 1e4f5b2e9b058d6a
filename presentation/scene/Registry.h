#pragma once
// The component kinds a scene can mount, by type name: each with its factory and the fields its
// records have. Owned by whoever builds scenes and handed to them with their dependencies;
// `builtinComponents()` holds every kind the player knows.

#include "SceneTypes.h"

#include <QStringList>

#include <map>

namespace panoply::scene {

class Fields;

struct ComponentKind {
    QString name;
    Factory factory;
    // What its records may hold; none: only the common fields are known (kinds made by tests).
    const Fields* fields = nullptr;
};

class ComponentRegistry {
public:
    // Adds a kind, or replaces the one of the same name.
    void add(ComponentKind kind);
    void add(const QString& name, Factory factory) { add(ComponentKind{name, std::move(factory)}); }
    const ComponentKind* find(const QString& name) const;
    // Every kind's name, in alphabetical order.
    QStringList names() const;

private:
    std::map<QString, ComponentKind> kinds_;
};

} // namespace panoply::scene
