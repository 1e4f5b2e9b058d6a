import QtQuick
import Panoply.Overlay

// A round or rounded glyph button of the image viewer; a press counts as the visitor being there.
Rectangle {
    id: button
    required property ImagePopup model
    property string glyph
    property int glyphSize: 24
    property color idle: "#1fffffff"
    property color down: "#47ffffff"
    signal clicked()
    z: 62
    color: area.pressed ? down : idle
    Accessible.role: Accessible.Button
    Text {
        anchors.centerIn: parent
        text: button.glyph
        color: "#ffffff"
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
