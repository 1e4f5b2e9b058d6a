.pragma library
// QML reads 8-digit colours as #AARRGGBB: the translucent looks are written that way here.
// Presentation-wide looks shared by every overlay.
var text = "#e5e7eb";
var primary = { fg: "#ffffff", bg: "#3b63f3", border: "transparent" };
var secondary = { fg: "#cbd5e1", bg: "#1f2433", border: "#2b3040" };

// A colour with its red, green and blue multiplied by 1.15 (the pressed look), alpha kept.
function brighter(colour) {
    var c = Qt.color(colour);
    return Qt.rgba(Math.min(1, c.r * 1.15), Math.min(1, c.g * 1.15), Math.min(1, c.b * 1.15), c.a);
}
