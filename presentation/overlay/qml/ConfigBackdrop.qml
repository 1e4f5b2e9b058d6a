import QtQuick
import Panoply.Overlay

// The dark full-window backdrop of the panel and the prompt, with its card centred both ways.
// The pointer shows here; presses (every finger), wheel turns and keys stop here. Enter and Escape anywhere on it are
// reported; the card rises above an on-screen keyboard when one is shown.
FocusScope {
    id: backdrop
    default property alias content: body.data
    property real cardWidth: 560
    // The top of the on-screen keyboard in this item's coordinates; its height when none.
    property real keyboardTop: height
    signal enterPressed()
    signal escapePressed()
    anchors.fill: parent
    z: 80
    Keys.onReturnPressed: backdrop.enterPressed()
    Keys.onEnterPressed: backdrop.enterPressed()
    Keys.onEscapePressed: backdrop.escapePressed()
    Rectangle {
        anchors.fill: parent
        color: Theme.backdrop
    }
    InputShield {
        cursorShape: Qt.ArrowCursor
    }
    Item {
        id: card
        objectName: "card"
        width: backdrop.cardWidth
        height: body.implicitHeight + 64
        x: Math.round((backdrop.width - width) / 2)
        // Centred; raised while an on-screen keyboard would cover the focused field.
        y: {
            const centred = (backdrop.height - height) / 2
            if (backdrop.keyboardTop >= backdrop.height)
                return Math.round(centred)
            const focused = backdrop.Window.activeFocusItem
            const bottom = focused ? focused.mapToItem(card, 0, focused.height).y : height
            return Math.round(Math.min(centred, backdrop.keyboardTop - 16 - Math.min(bottom, height)))
        }
        // Animated only while shown: a hidden panel must not ask for frames.
        Behavior on y {
            enabled: backdrop.visible
            NumberAnimation { duration: 160; easing.type: Easing.OutCubic }
        }
        SoftShadow {
            anchors.fill: parent
            radius: Theme.cardRadius
            blur: 80
            offsetY: 24
            color: Theme.scrim
        }
        Rectangle {
            anchors.fill: parent
            radius: Theme.cardRadius
            color: Theme.card
            border.width: 1
            border.color: Theme.cardBorder
        }
        Column {
            id: body
            x: 36
            y: 32
            width: card.width - 72
        }
    }
}
