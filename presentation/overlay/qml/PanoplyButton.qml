import QtQuick

// The shared button: primary or secondary look, dimmed when disabled, brightness × 1.15 while
// pressed. The pointer stays hidden over it unless the overlay it sits on shows one. It takes the
// keyboard focus by Tab (ringed then) and Space presses it.
Rectangle {
    id: button
    property string text
    property bool primary: true
    property int cursorShape: Qt.BlankCursor
    signal clicked()
    activeFocusOnTab: true
    Keys.onSpacePressed: if (enabled) button.clicked()
    readonly property var look: primary ? Theme.primary : Theme.secondary
    implicitWidth: label.implicitWidth + 44
    implicitHeight: label.implicitHeight + 20
    radius: Theme.controlRadius
    color: area.pressed ? Theme.brighter(look.bg) : look.bg
    border.width: activeFocus ? 2 : primary ? 0 : 1
    border.color: activeFocus ? Theme.focusRing : area.pressed ? Theme.brighter(look.border) : look.border
    opacity: enabled ? 1 : 0.6
    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        color: area.pressed ? Theme.brighter(button.look.fg) : button.look.fg
        font.pixelSize: Theme.buttonSize
    }
    MouseArea {
        id: area
        anchors.fill: parent
        cursorShape: button.cursorShape
        onClicked: button.clicked()
    }
}
