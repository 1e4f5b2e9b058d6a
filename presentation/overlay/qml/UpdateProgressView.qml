import QtQuick
import Panoply.Overlay

// A thin strip along the bottom edge while content downloads. Takes no pointer input.
Item {
    id: root
    required property UpdateProgress model
    // Plain bindings, not anchors: they tolerate the parent going away at teardown.
    x: 0
    width: parent ? parent.width : 0
    height: labelText.implicitHeight + 4 + 6
    y: parent ? parent.height - height : 0
    z: 75
    enabled: false
    opacity: model.shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 350 } }
    ShadowedText {
        id: labelText
        objectName: "label"
        x: 12
        width: implicitWidth
        height: implicitHeight
        anchors.bottom: track.top
        anchors.bottomMargin: 4
        text: root.model.label
        visible: text.length > 0
        pixelSize: 11
        color: Theme.progressLabel
        shadowColor: Theme.softShadow
        shadowBlur: 2
        shadowOffsetY: 1
    }
    Rectangle {
        id: track
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 6
        color: Theme.progressTrack
        Rectangle {
            objectName: "fill"
            height: parent.height
            width: parent.width * root.model.fill / 100
            Behavior on width { NumberAnimation { duration: 250 } }
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.progressFrom }
                GradientStop { position: 1; color: Theme.progressTo }
            }
        }
    }
}
