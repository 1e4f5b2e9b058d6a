import QtQuick
import QtMultimedia

// The playing part of the video popup. Loaded on the first open: bringing up Qt Multimedia
// costs about a tenth of a second, which start-up and every reload would otherwise pay.
Item {
    id: part
    property bool active: false
    property bool mutedRetry: false
    property url current: ""
    readonly property rect sourceRect: output.sourceRect
    signal ended()
    signal failed()
    signal started()

    function play(source) {
        active = true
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
    function stop() {
        active = false
        player.pause()
        player.stop()
        player.source = ""
        current = ""
    }

    AudioOutput { id: audio }
    MediaPlayer {
        id: player
        audioOutput: audio
        videoOutput: output
        onErrorOccurred: {
            if (!part.active)
                return
            // Refused with sound: once more without; refused again: give up.
            if (!part.mutedRetry) {
                part.mutedRetry = true
                audio.muted = true
                player.play()
            } else {
                part.failed()
            }
        }
        onMediaStatusChanged: {
            if (mediaStatus === MediaPlayer.EndOfMedia)
                part.ended()
            else if (mediaStatus === MediaPlayer.BufferedMedia || mediaStatus === MediaPlayer.LoadedMedia)
                part.started()
        }
        onPlaybackStateChanged: if (playbackState === MediaPlayer.PlayingState) part.started()
    }
    VideoOutput { id: output; anchors.fill: parent; fillMode: VideoOutput.PreserveAspectFit }
}
