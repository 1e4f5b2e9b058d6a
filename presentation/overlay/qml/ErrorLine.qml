import QtQuick

// The error line, in the error colour: at least 22 high, 4 above and 10 below.
Item {
    id: line
    property alias text: label.text
    width: parent ? parent.width : 0
    implicitHeight: Math.max(22, label.implicitHeight) + 14
    Text {
        id: label
        objectName: "error"
        y: 4
        width: line.width
        font.pixelSize: Theme.labelSize
        color: Theme.error
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
}
