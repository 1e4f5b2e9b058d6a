import QtQuick
import Panoply.Overlay

// Covers the whole window; every press, finger and wheel turn stops here.
Rectangle {
    id: root
    required property NoticeOverlay model
    anchors.fill: parent
    z: 70
    color: "#0a0a0f"
    visible: model.shown
    InputShield {}
    Column {
        objectName: "content"
        anchors.centerIn: parent
        // As wide as the widest line wants, within the padding of 40 on each side; the texts
        // wrap only beyond that.
        width: Math.min(Math.max(title.implicitWidth, message.implicitWidth, button.implicitWidth),
                        root.width - 80)
        Text {
            id: title
            objectName: "title"
            width: parent.width
            text: root.model.title
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 44; font.weight: 600
            color: Theme.heading
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Item { width: 1; height: 18 }
        Text {
            id: message
            objectName: "message"
            width: parent.width
            text: root.model.message
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 20
            color: Theme.muted
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Item { width: 1; height: 32; visible: root.model.actionVisible }
        PanoplyButton {
            id: button
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.model.actionVisible
            text: root.model.actionText
            onClicked: root.model.pressAction()
        }
    }
}
