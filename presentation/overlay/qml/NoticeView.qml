import QtQuick
import Panoply.Overlay

// Covers the whole window; every press, finger and wheel turn stops here.
Rectangle {
    id: root
    required property NoticeOverlay model
    anchors.fill: parent
    z: 70
    color: Theme.notice
    visible: model.shown
    InputShield {}
    Column {
        objectName: "content"
        anchors.centerIn: parent
        // As wide as the widest line wants, within the padding of 40 on each side; the texts
        // wrap only beyond that.
        width: Math.min(Math.max(title.implicitWidth, message.implicitWidth, button.implicitWidth),
                        root.width - 80)
        spacing: Theme.actionGap
        Column {
            width: parent.width
            spacing: Theme.sectionGap
            Text {
                id: title
                objectName: "title"
                width: parent.width
                text: root.model.title
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: Theme.noticeTitleSize; font.weight: 600
                color: Theme.heading
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            Text {
                id: message
                objectName: "message"
                width: parent.width
                text: root.model.message
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: Theme.noticeSize
                color: Theme.muted
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
        }
        PanoplyButton {
            id: button
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.model.actionVisible
            text: root.model.actionText
            onClicked: root.model.pressAction()
        }
    }
}
