import QtQuick

// Fills its parent and takes every pointer event that reaches it: each finger (not only the
// first, which is all a MouseArea takes), every mouse button and the wheel. An overlay that
// covers the window puts one beneath its own controls, so nothing passes to what lies under it.
// `clicked` is a press and release of the first finger or the left button.
Item {
    id: shield
    property int cursorShape: Qt.BlankCursor
    signal clicked()
    anchors.fill: parent
    // The other fingers: whatever the mouse area above does not take.
    MultiPointTouchArea {
        anchors.fill: parent
        mouseEnabled: false
        maximumTouchPoints: 20
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        cursorShape: shield.cursorShape
        onClicked: function(mouse) {
            if (mouse.button === Qt.LeftButton)
                shield.clicked()
        }
        onWheel: function(wheel) { wheel.accepted = true }
    }
}
