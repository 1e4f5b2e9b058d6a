import QtQuick
import "Theme.js" as Theme

// The shared button: primary or secondary look, dimmed when disabled, brighter while pressed.
Rectangle {
    id: button
    property string text
    property bool primary: true
    signal clicked()
    readonly property var look: primary ? Theme.primary : Theme.secondary
    implicitWidth: label.implicitWidth + 44
    implicitHeight: label.implicitHeight + 20
    radius: 10
    color: area.pressed ? Qt.lighter(look.bg, 1.15) : look.bg
    border.width: primary ? 0 : 1
    border.color: look.border
    opacity: enabled ? 1 : 0.6
    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        color: button.look.fg
        font.pixelSize: 15
    }
    MouseArea {
        id: area
        anchors.fill: parent
        cursorShape: Qt.ArrowCursor
        onClicked: button.clicked()
    }
}
