import QtQuick
import QtMultimedia
import Qt5Compat.GraphicalEffects

// Plays one video over the scene; closes at the end, on the backdrop or the close button.
Rectangle {
    id: root
    property bool opened: false
    property bool loading: false
    property url current: ""
    property bool mutedRetry: false
    signal closed()
    anchors.fill: parent
    z: 60
    color: "#8c000000"
    visible: opened

    function openVideo(source) {
        opened = true
        loading = true
        mutedRetry = false
        if (current.toString() !== source) {
            current = source
            player.source = source
        } else {
            player.position = 0
        }
        audio.muted = false
        player.play()
    }
    function closeVideo() {
        if (!opened)
            return
        opened = false
        loading = false
        player.pause()
        player.stop()
        player.source = ""
        current = ""
        closed()
    }

    MouseArea { // the backdrop
        anchors.fill: parent
        cursorShape: Qt.BlankCursor
        onClicked: root.closeVideo()
    }

    AudioOutput { id: audio }
    MediaPlayer {
        id: player
        audioOutput: audio
        videoOutput: output
        onErrorOccurred: {
            if (!root.opened)
                return
            // Refused with sound: once more without; refused again: give up.
            if (!root.mutedRetry) {
                root.mutedRetry = true
                audio.muted = true
                player.play()
            } else {
                root.closeVideo()
            }
        }
        onMediaStatusChanged: {
            if (mediaStatus === MediaPlayer.EndOfMedia)
                root.closeVideo()
            else if (mediaStatus === MediaPlayer.BufferedMedia || mediaStatus === MediaPlayer.LoadedMedia)
                root.loading = false
        }
        onPlaybackStateChanged: if (playbackState === MediaPlayer.PlayingState) root.loading = false
    }

    readonly property real naturalW: output.sourceRect.width > 0 ? output.sourceRect.width : 640
    readonly property real naturalH: output.sourceRect.height > 0 ? output.sourceRect.height : 360
    readonly property real k: Math.min(1, width * 0.72 / naturalW, height * 0.72 / naturalH)

    // The box's shadow, from a still copy of its shape so that playing video never re-blurs it.
    Rectangle {
        id: shadowShape
        anchors.fill: box
        radius: 12
        color: "black"
        visible: false
    }
    DropShadow {
        anchors.fill: box
        source: shadowShape
        verticalOffset: 24
        radius: 40
        samples: 81
        color: "#b3000000"
        cached: true
        transparentBorder: true
    }

    Rectangle {
        id: box
        objectName: "box"
        anchors.centerIn: parent
        width: root.naturalW * root.k
        height: root.naturalH * root.k
        radius: 12
        color: "#000000"
        clip: true
        MouseArea { anchors.fill: parent; cursorShape: Qt.BlankCursor } // presses on the video do nothing
        VideoOutput { id: output; anchors.fill: parent; fillMode: VideoOutput.PreserveAspectFit }
        Text {
            anchors.centerIn: parent
            visible: root.loading
            text: "加载中…"
            font.pixelSize: 14
            font.letterSpacing: 1.4
            color: "#d9ffffff"
        }
    }
    Rectangle {
        objectName: "closeButton"
        width: 40; height: 40; radius: 20
        x: box.x + box.width - width + 14
        y: box.y - 14
        color: "#e60a0e16"
        border.width: 1
        border.color: "#40ffffff"
        Accessible.name: "关闭"
        Text { anchors.centerIn: parent; text: "✕"; color: "#e6edf6"; font.pixelSize: 16 }
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.closeVideo() }
    }
}
