import QtQuick

// Bottom-left pill shown while the server is unreachable. Takes no pointer input.
Item {
    id: root
    anchors.fill: parent
    z: 40
    visible: false
    enabled: false
    Rectangle {
        id: pill
        objectName: "pill"
        x: 12
        y: root.height - height - 12
        width: row.implicitWidth + 20
        height: row.implicitHeight + 8
        radius: height / 2
        color: "#8c000000"
        Accessible.role: Accessible.StaticText
        Accessible.description: "网络已断开,正在使用本地缓存展示"
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Rectangle {
                id: dot
                width: 8; height: 8; radius: 4
                anchors.verticalCenter: parent.verticalCenter
                color: "#f59e0b"
                SequentialAnimation on opacity {
                    running: root.visible
                    loops: Animation.Infinite
                    NumberAnimation { from: 1; to: 0.3; duration: 1000; easing.type: Easing.InOutQuad }
                    NumberAnimation { from: 0.3; to: 1; duration: 1000; easing.type: Easing.InOutQuad }
                }
            }
            Text { text: "离线"; font.pixelSize: 12; color: "#9ca3af" }
        }
    }
}
