#pragma once
// The colour notation of scene documents.

#include <QColor>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>

namespace panoply::scene {

struct Colour {
    uint32_t color = 0xffffff; // 0xRRGGBB
    double alpha = 1;
    QColor toQColor() const;
    bool operator==(const Colour&) const = default;
};

// Any accepted notation: strings (hex, rgb/rgba, hsl/hsla, names), numbers, lists, objects.
std::optional<Colour> readColour(const QJsonValue& value);
// The stricter reading of gradient stops: only strings, and of those only "#" hex, the
// functional forms and names.
std::optional<Colour> readColourStrict(const QJsonValue& value);

// `value` by the colour rule; the fallback when it is absent, null or rejected.
Colour parseColour(const QJsonValue& value, const QString& fallback = QStringLiteral("#ffffff"));

// Number of colour names known (for tests: the web's 148 plus "transparent").
int colourNameCount();

} // namespace panoply::scene
