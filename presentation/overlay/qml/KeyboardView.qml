import QtQuick
import QtQuick.VirtualKeyboard
import QtQuick.VirtualKeyboard.Settings
import Panoply.Overlay

// The on-screen keyboard: slides in from the bottom edge while a field has focus and the person
// types by touch; above every overlay that has fields.
Item {
    id: root
    required property OnScreenKeyboard model
    anchors.fill: parent
    z: 90
    InputPanel {
        id: panel
        objectName: "inputPanel"
        readonly property bool wanted: active && root.model.touchTyping
        width: Math.min(root.width, 1000)
        x: Math.round((root.width - width) / 2)
        y: wanted ? root.height - height : root.height
        visible: y < root.height
        // Slides only for touch typing; otherwise it stays put and asks for no frames.
        Behavior on y {
            enabled: root.model.touchTyping
            NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
        }
        onYChanged: root.model.top = y
        Component.onCompleted: root.model.top = y
    }
    Component.onCompleted: {
        VirtualKeyboardSettings.layoutPath = Qt.resolvedUrl("keyboard")
        VirtualKeyboardSettings.locale = "en_US"
    }
}
