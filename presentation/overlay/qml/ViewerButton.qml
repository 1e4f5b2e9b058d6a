import QtQuick
import Panoply.Overlay

// A round or rounded glyph button of the image viewer; a press counts as the visitor being there.
Rectangle {
    id: button
    required property ImagePopup model
    property string glyph
    property int glyphSize: 24
    property color idle: Theme.viewerButtonIdle
    property color down: Theme.viewerButtonDown
    signal clicked()
    z: 62
    color: area.pressed ? down : idle
    Accessible.role: Accessible.Button
    Text {
        anchors.centerIn: parent
        text: button.glyph
        color: Theme.viewerGlyph
        font.pixelSize: button.glyphSize
    }
    MouseArea {
        id: area
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onPressed: button.model.touched()
        onClicked: button.clicked()
    }
}
