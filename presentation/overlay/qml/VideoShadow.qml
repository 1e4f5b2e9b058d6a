import QtQuick
import Qt5Compat.GraphicalEffects

// The video box's drop shadow, from a still copy of its shape so that playing video never
// re-blurs it. Fills the box it belongs to.
Item {
    Rectangle {
        id: shape
        anchors.fill: parent
        radius: 12
        color: "black"
        visible: false
    }
    DropShadow {
        anchors.fill: parent
        source: shape
        verticalOffset: 24
        radius: 40
        samples: 81
        color: "#b3000000"
        cached: true
        transparentBorder: true
    }
}
