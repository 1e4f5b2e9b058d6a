pragma ComponentBehavior: Bound
import QtQuick
import Panoply.Overlay

// The image viewer: a dimmed window with the picture fitted, zoomed and panned as the model
// says, its caption, paging arrows and dots, and the close button.
Item {
    id: root
    required property ImagePopup model
    anchors.fill: parent
    z: 60
    visible: model.opened

    Rectangle {
        id: backdrop
        objectName: "backdrop"
        anchors.fill: parent
        color: Theme.viewerBackdrop
        opacity: 0
        NumberAnimation {
            id: fade
            target: backdrop
            property: "opacity"
            from: 0
            to: 1
            duration: 250
            easing.type: Easing.OutCubic
        }
    }
    function fadeIn() {
        fade.stop();
        backdrop.opacity = 0;
        if (root.model.opened)
            fade.start();
    }
    Connections {
        target: root.model
        function onOpenedChanged() { root.fadeIn(); }
    }
    // The view is made when the viewer first opens, after the opening it would hear of.
    Component.onCompleted: fadeIn()

    PopupGestureArea {
        anchors.fill: parent
        model: root.model
    }

    Item {
        id: frame
        objectName: "picture"
        visible: root.model.hasPicture
        width: root.model.fittedWidth
        height: root.model.fittedHeight
        x: (root.width - width) / 2 + root.model.panX
        y: (root.height - height) / 2 + root.model.panY
        scale: root.model.scale
        SoftShadow {
            anchors.fill: parent
            blur: 80
            offsetY: 24
            color: Theme.softShadow
        }
        PopupPicture {
            anchors.fill: parent
            model: root.model
        }
    }

    Rectangle {
        objectName: "caption"
        z: 61
        visible: root.model.title !== "" || root.model.desc !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 56
        width: Math.min(root.width * 0.7, captionText.implicitWidth + 48)
        height: captionText.implicitHeight + 28
        radius: 14
        color: Theme.scrim
        Column {
            id: captionText
            anchors.centerIn: parent
            width: Math.min(root.width * 0.7 - 48, Math.max(titleText.implicitWidth, descText.implicitWidth))
            spacing: titleText.visible && descText.visible ? 6 : 0
            Text {
                id: titleText
                objectName: "captionTitle"
                width: parent.width
                visible: text !== ""
                text: root.model.title
                color: Theme.viewerTitle
                font.pixelSize: 22
                font.weight: 600
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            Text {
                id: descText
                objectName: "captionDesc"
                width: parent.width
                visible: text !== ""
                // Line breaks and runs of blanks stay as written: every blank of a run but its
                // last holds on to the next, and a single blank stays where a line may break.
                text: root.model.desc.replace(/ (?= )/g, "\u00a0")
                color: Theme.viewerText
                font.pixelSize: 15
                lineHeightMode: Text.ProportionalHeight
                lineHeight: 1.6
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
        }
    }

    Row {
        objectName: "dots"
        z: 61
        visible: root.model.count >= 2
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 26
        spacing: 8
        Repeater {
            model: root.model.count >= 2 ? root.model.count : 0
            Rectangle {
                id: dot
                required property int index
                width: 9
                height: 9
                radius: 4.5
                color: dot.index === root.model.index ? Theme.dotCurrent : Theme.dot
            }
        }
    }

    ViewerButton {
        objectName: "closeButton"
        model: root.model
        glyph: "✕"
        Accessible.name: "关闭"
        width: 56
        height: 56
        radius: 28
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 20
        anchors.rightMargin: 20
        onClicked: root.model.close()
    }
    ViewerButton {
        objectName: "previousButton"
        model: root.model
        visible: root.model.count >= 2
        glyph: "‹"
        glyphSize: 44
        idle: Theme.stepIdle
        down: Theme.stepDown
        Accessible.name: "上一张"
        width: 64
        height: 96
        radius: 12
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        onClicked: root.model.step(-1)
    }
    ViewerButton {
        objectName: "nextButton"
        model: root.model
        visible: root.model.count >= 2
        glyph: "›"
        glyphSize: 44
        idle: Theme.stepIdle
        down: Theme.stepDown
        Accessible.name: "下一张"
        width: 64
        height: 96
        radius: 12
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        onClicked: root.model.step(1)
    }
}
