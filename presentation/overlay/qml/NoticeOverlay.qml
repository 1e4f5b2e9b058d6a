import QtQuick

// Covers the whole window; presses stop here.
Rectangle {
    id: root
    property string title
    property string message
    property bool actionVisible: false
    property string actionText: "重新连接"
    signal action()
    anchors.fill: parent
    z: 70
    color: "#0a0a0f"
    visible: false
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; cursorShape: Qt.BlankCursor }
    Column {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width - 80)
        Text {
            objectName: "title"
            width: parent.width
            text: root.title
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 44; font.weight: 600
            color: "#f3f4f6"
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Item { width: 1; height: 18 }
        Text {
            objectName: "message"
            width: parent.width
            text: root.message
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 20
            color: "#9ca3af"
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Item { width: 1; height: 32; visible: root.actionVisible }
        PanoplyButton {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.actionVisible
            text: root.actionText
            onClicked: root.action()
        }
    }
}
