import QtQml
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
        color: "#8c000000"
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
                color: "#f59e0b"
                // The 2 s eased blink in steps: a running animation would have the whole window
                // redrawn at the full frame rate for as long as the screen is offline, which
                // can be hours; four steps a second cost next to nothing.
                Timer {
                    id: blink
                    property real phase: 0
                    interval: 250
                    repeat: true
                    running: root.visible
                    onRunningChanged: { phase = 0; dot.opacity = 1 }
                    onTriggered: {
                        phase = (phase + interval / 2000) % 1
                        const half = phase < 0.5 ? phase * 2 : (1 - phase) * 2
                        const eased = half < 0.5 ? 2 * half * half : 1 - Math.pow(2 - 2 * half, 2) / 2
                        dot.opacity = 1 - 0.7 * eased
                    }
                }
            }
            Text { text: "离线"; font.pixelSize: 12; color: "#9ca3af" }
        }
    }
}
