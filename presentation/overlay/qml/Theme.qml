pragma Singleton
import QtQuick

// The overlays' look, defined once: every view takes its colours from here. QML reads 8-digit
// colours as #AARRGGBB: the translucent looks are written that way.
QtObject {
    // Text on the dark cards and bars.
    readonly property color text: "#e5e7eb"
    readonly property color heading: "#f3f4f6"
    readonly property color muted: "#9ca3af"       // labels, hints, secondary lines
    readonly property color placeholder: "#6b7280"
    readonly property color error: "#f87171"
    // Surfaces.
    readonly property color card: "#12141c"
    readonly property color cardBorder: "#262a38"
    readonly property color field: "#0b0d13"
    readonly property color fieldBorder: "#2b3040"
    readonly property color scrim: "#8c000000"     // behind a card, under the badge and the viewer's bar
    // Accents.
    readonly property color accent: "#4f7cff"
    readonly property color focusRing: "#93b4ff"
    readonly property color warning: "#f59e0b"
    // The buttons' two looks.
    readonly property var primary: ({ fg: "#ffffff", bg: "#3b63f3", border: "transparent" })
    readonly property var secondary: ({ fg: "#cbd5e1", bg: "#1f2433", border: "#2b3040" })

    // A colour with its red, green and blue multiplied by 1.15 (the pressed look), alpha kept.
    function brighter(colour) {
        var c = Qt.color(colour);
        return Qt.rgba(Math.min(1, c.r * 1.15), Math.min(1, c.g * 1.15), Math.min(1, c.b * 1.15), c.a);
    }
}
