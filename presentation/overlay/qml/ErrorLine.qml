import QtQuick

// The error line: 14 #f87171, at least 22 high, 4 above and 10 below.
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
        font.pixelSize: 14
        color: Theme.error
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
}
