import QtQuick
import Panoply.Overlay

// Plays one video over the scene; closes at the end, on the backdrop or the close button.
Rectangle {
    id: root
    required property VideoPopup model
    anchors.fill: parent
    z: 60
    color: Theme.scrim
    visible: model.opened

    InputShield { // the backdrop: every pointer stops here, a tap closes
        onClicked: root.model.close()
    }

    readonly property real naturalW: model.naturalSize.width > 0 ? model.naturalSize.width : 640
    readonly property real naturalH: model.naturalSize.height > 0 ? model.naturalSize.height : 360
    readonly property real k: Math.min(1, width * 0.72 / naturalW, height * 0.72 / naturalH)

    // The box's shadow, made with the player on the first open (effects cost start-up time).
    Loader {
        anchors.fill: box
        active: root.model.playerMade
        source: "VideoShadow.qml"
    }

    Rectangle {
        id: box
        objectName: "box"
        anchors.centerIn: parent
        width: root.naturalW * root.k
        height: root.naturalH * root.k
        radius: 12
        antialiasing: true
        color: Theme.videoBox
        InputShield {} // presses on the video do nothing
        Loader {
            anchors.fill: parent
            active: root.model.playerMade
            sourceComponent: PopupVideo {}
            onLoaded: {
                const video = item as PopupVideo
                video.radius = box.radius
                video.model = root.model
            }
        }
        Text {
            anchors.centerIn: parent
            visible: root.model.loading
            text: "加载中…"
            font.pixelSize: 14
            font.letterSpacing: 1.4
            color: Theme.videoLoading
        }
    }
    Rectangle {
        objectName: "closeButton"
        width: 40; height: 40; radius: 20
        x: box.x + box.width - width + 14
        y: box.y - 14
        color: Theme.closeFill
        border.width: 1
        border.color: Theme.closeBorder
        Accessible.name: "关闭"
        Text { anchors.centerIn: parent; text: "✕"; color: Theme.closeGlyph; font.pixelSize: 16 }
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.model.close() }
    }
}
