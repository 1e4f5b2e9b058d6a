import QtQuick

// A check box line: box 16 × 16 in the accent when checked, 8 before its text (muted). It takes
// the keyboard focus by Tab (ringed then) and Space toggles it.
Item {
    id: line
    property string text
    property bool checked
    signal toggled(bool checked)
    activeFocusOnTab: true
    Keys.onSpacePressed: line.toggled(!line.checked)
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    Row {
        id: row
        spacing: 8
        Rectangle {
            objectName: "box"
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            radius: 3
            color: line.checked ? Theme.accent : Theme.checkBox
            border.width: line.activeFocus ? 2 : line.checked ? 0 : 1
            border.color: line.activeFocus ? Theme.focusRing : Theme.checkBorder
            Text {
                anchors.centerIn: parent
                visible: line.checked
                text: "✓"
                color: Theme.checkMark
                font.pixelSize: 13
                font.weight: 700
            }
        }
        Text {
            text: line.text
            font.pixelSize: Theme.labelSize
            color: Theme.muted
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.ArrowCursor
        onClicked: line.toggled(!line.checked)
    }
}
