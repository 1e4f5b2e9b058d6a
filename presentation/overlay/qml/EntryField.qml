import QtQuick

// A labelled single-line entry: the label (muted), the entry a label gap below it; padding
// 10 × 12, its text on the field colour, bordered (in the accent while focused).
Column {
    id: field
    property string label
    property string placeholder
    property alias text: input.text
    property alias echoMode: input.echoMode
    property alias validator: input.validator
    property alias inputMethodHints: input.inputMethodHints
    property alias entry: input
    property bool capitals: false
    signal edited(string text)
    // Enter in this field, from a real keyboard or the on-screen one.
    signal submitted()
    function focusEntry() { input.forceActiveFocus() }
    spacing: Theme.labelGap
    Text {
        text: field.label
        font.pixelSize: Theme.labelSize
        color: Theme.muted
    }
    Rectangle {
        width: field.width
        height: input.implicitHeight + 20
        radius: Theme.controlRadius
        color: Theme.field
        border.width: 1
        border.color: input.activeFocus ? Theme.accent : Theme.fieldBorder
        TextInput {
            id: input
            objectName: "entry"
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            verticalAlignment: TextInput.AlignVCenter
            font.pixelSize: Theme.entrySize
            font.capitalization: field.capitals ? Font.AllUppercase : Font.MixedCase
            color: Theme.text
            selectionColor: Theme.accent
            clip: true
            selectByMouse: true
            // In the panel's Tab order (Tab and Shift+Tab move through its controls).
            activeFocusOnTab: true
            onTextEdited: field.edited(text)
            Keys.onReturnPressed: field.submitted()
            Keys.onEnterPressed: field.submitted()
            Text {
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                visible: input.text.length === 0 && input.preeditText.length === 0
                text: field.placeholder
                font.pixelSize: Theme.entrySize
                color: Theme.placeholder
                elide: Text.ElideRight
            }
        }
    }
}
