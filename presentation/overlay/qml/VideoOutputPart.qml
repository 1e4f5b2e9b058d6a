import QtQuick
import QtMultimedia

// Where the video popup's player draws. Loaded on the first open: bringing up Qt Multimedia's
// QML side costs about a tenth of a second, which start-up and every reload would otherwise pay.
Item {
    readonly property alias output: output
    readonly property rect sourceRect: output.sourceRect
    VideoOutput { id: output; anchors.fill: parent; fillMode: VideoOutput.PreserveAspectFit }
}
