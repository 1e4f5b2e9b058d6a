import QtQuick
import Panoply.Overlay

// Bottom-left pill shown while the server is unreachable. Takes no pointer input.
Item {
    id: root
    required property OfflineBadge model
    anchors.fill: parent
    z: 40
    visible: model.shown
    enabled: false
    Rectangle {
        id: pill
        objectName: "pill"
        x: 12
        y: root.height - height - 12
        width: row.implicitWidth + 20
        height: row.implicitHeight + 8
        radius: height / 2
        color: Theme.scrim
        Accessible.role: Accessible.StaticText
        Accessible.description: "网络已断开,正在使用本地缓存展示"
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Rectangle {
                id: dot
                objectName: "dot"
                width: 8; height: 8; radius: 4
                anchors.verticalCenter: parent.verticalCenter
                color: Theme.warning
                // Stepped by the view model, in frames drawn anyway where it can.
                opacity: root.model.dotOpacity
            }
            Text { text: "离线"; font.pixelSize: 12; color: Theme.muted }
        }
    }
}
