pragma Singleton
import QtQuick

// The overlays' look, defined once: every view takes its colours, text sizes, spacing and
// corners from here. QML reads 8-digit colours as #AARRGGBB: the translucent looks are written
// that way. Sizes are in logical pixels.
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
    readonly property color backdrop: "#e605060a"  // the window behind the panel and the prompt
    readonly property color notice: "#0a0a0f"      // the full-window notice
    // Accents.
    readonly property color accent: "#4f7cff"
    readonly property color focusRing: "#93b4ff"
    readonly property color warning: "#f59e0b"
    // The check box.
    readonly property color checkBox: "#ffffff"
    readonly property color checkBorder: "#767676"
    readonly property color checkMark: "#ffffff"
    // The buttons' two looks.
    readonly property var primary: ({ fg: "#ffffff", bg: "#3b63f3", border: "transparent" })
    readonly property var secondary: ({ fg: "#cbd5e1", bg: "#1f2433", border: "#2b3040" })

    // The viewers (picture and video) and the update bar.
    readonly property color viewerBackdrop: "#b8000000"
    readonly property color softShadow: "#99000000"  // the picture's shadow, the bar label's
    readonly property color viewerTitle: "#ffffff"
    readonly property color viewerText: "#d1d5db"
    readonly property color dotCurrent: "#ffffff"
    readonly property color dot: "#59ffffff"
    readonly property color stepIdle: "#1affffff"    // the previous and next buttons
    readonly property color stepDown: "#42ffffff"
    readonly property color viewerButtonIdle: "#1fffffff"
    readonly property color viewerButtonDown: "#47ffffff"
    readonly property color viewerGlyph: "#ffffff"
    readonly property color videoBox: "#000000"
    readonly property color videoLoading: "#d9ffffff"
    readonly property color videoShadow: "#b3000000"
    readonly property color closeFill: "#e60a0e16"
    readonly property color closeBorder: "#40ffffff"
    readonly property color closeGlyph: "#e6edf6"
    readonly property color progressLabel: "#73ffffff"
    readonly property color progressTrack: "#14ffffff"
    readonly property color progressFrom: "#06b6d4"
    readonly property color progressTo: "#8b5cf6"

    // Text sizes.
    readonly property int headingSize: 22   // a card's title
    readonly property int noticeTitleSize: 44
    readonly property int noticeSize: 20    // the notice's message
    readonly property int entrySize: 16     // what is typed, and its placeholder
    readonly property int buttonSize: 15
    readonly property int labelSize: 14     // labels, check lines, the error line
    readonly property int infoSize: 13      // the panel's info line

    // Spacing.
    readonly property int sectionGap: 18    // a card's title, its info line and its fields
    readonly property int fieldGap: 14      // one field and the next
    readonly property int actionGap: 32     // the notice's message and its button
    readonly property int labelGap: 6       // a label and its entry; the rows of a flowing line
    readonly property int buttonGap: 10     // one button and the next
    readonly property int infoGap: 12       // one item of the info line and the next, after labelGap

    // Corners.
    readonly property int cardRadius: 16
    readonly property int controlRadius: 10 // entries and buttons

    // A colour with its red, green and blue multiplied by 1.15 (the pressed look), alpha kept.
    function brighter(colour) {
        var c = Qt.color(colour);
        return Qt.rgba(Math.min(1, c.r * 1.15), Math.min(1, c.g * 1.15), Math.min(1, c.b * 1.15), c.a);
    }
}
