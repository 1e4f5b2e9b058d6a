import QtQuick
import Panoply.Overlay

// The configuration panel: title, info line, the seven fields, the error line and the buttons.
// Enter anywhere on it submits.
ConfigBackdrop {
    id: root
    required property ConfigPanel model
    objectName: "configPanel"
    visible: model.shown
    cardWidth: Math.min(560, width * 0.92)
    onEnterPressed: model.submit()

    function focusField(name) {
        (name === "host" ? host : code).focusEntry()
    }
    Connections {
        target: root.model
        function onFocusRequested(field) { root.focusField(field) }
    }

    Text {
        text: "Panoply 大屏配置"
        font.pixelSize: 22
        font.weight: 600
        color: Theme.heading
    }
    Item { width: 1; height: 18 }
    // Items 18 apart (6 of spacing and 12 of trailing padding), rows 6 apart.
    Flow {
        objectName: "info"
        width: parent.width
        spacing: 6
        Text {
            objectName: "infoVersion"
            rightPadding: 12
            text: root.model.versionText
            font.pixelSize: 13
            color: Theme.muted
        }
        Row {
            rightPadding: 12
            Text { text: "连接:"; font.pixelSize: 13; color: Theme.muted }
            Text {
                objectName: "infoState"
                text: root.model.stateText
                font.pixelSize: 13
                font.weight: 600
                color: root.model.stateColour
            }
        }
        Text {
            objectName: "infoContent"
            rightPadding: 12
            text: root.model.contentText
            font.pixelSize: 13
            color: Theme.muted
        }
        Text {
            objectName: "infoCache"
            text: root.model.cacheText
            font.pixelSize: 13
            color: Theme.muted
        }
    }
    Item { width: 1; height: 18 }
    EntryField {
        id: host
        objectName: "host"
        width: parent.width
        label: "服务器地址"
        placeholder: root.model.hostPlaceholder
        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
        text: root.model.host
        onEdited: function(text) { root.model.host = text }
        onSubmitted: root.model.submit()
    }
    Item { width: 1; height: 14 }
    Item {
        width: parent.width
        height: port.height
        EntryField {
            id: port
            objectName: "port"
            width: parent.width - tls.width - 16
            label: "端口"
            placeholder: "留空默认 443 / 80"
            inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
            validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
            text: root.model.port
            onEdited: function(text) { root.model.port = text }
            onSubmitted: root.model.submit()
        }
        CheckLine {
            id: tls
            objectName: "tls"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            text: "HTTPS / WSS"
            checked: root.model.tls
            onToggled: function(on) { root.model.tls = on }
        }
    }
    Item { width: 1; height: 14 }
    EntryField {
        id: code
        objectName: "code"
        width: parent.width
        label: "屏 ID"
        placeholder: "8 位屏 ID,如 K7XQ2M9F"
        capitals: true
        inputMethodHints: Qt.ImhPreferUppercase | Qt.ImhNoPredictiveText
        text: root.model.code
        onEdited: function(text) { root.model.code = text }
        onSubmitted: root.model.submit()
    }
    Item { width: 1; height: 14 }
    EntryField {
        id: password
        objectName: "password"
        width: parent.width
        label: "屏密码"
        placeholder: "屏密码"
        echoMode: TextInput.Password
        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhHiddenText
        text: root.model.password
        onEdited: function(text) { root.model.password = text }
        onSubmitted: root.model.submit()
    }
    Item { width: 1; height: 14 }
    CheckLine {
        objectName: "badge"
        text: "断网时显示角落离线小图标"
        checked: root.model.badge
        onToggled: function(on) { root.model.toggleBadge(on) }
    }
    Item { width: 1; height: 14 }
    CheckLine {
        objectName: "autostart"
        text: "开机自动启动"
        checked: root.model.autostart
        onToggled: function(on) { root.model.toggleAutostart(on) }
    }
    Item { width: 1; height: 14 }
    ErrorLine {
        text: root.model.error
    }
    Flow {
        objectName: "buttons"
        width: parent.width
        spacing: 10
        PanoplyButton {
            objectName: "connect"
            text: root.model.connectText
            enabled: !root.model.connecting
            cursorShape: Qt.ArrowCursor
            onClicked: root.model.submit()
        }
        PanoplyButton {
            objectName: "clearCache"
            primary: false
            text: root.model.clearText
            cursorShape: Qt.ArrowCursor
            onClicked: root.model.clearCache()
        }
        PanoplyButton {
            objectName: "update"
            primary: false
            text: root.model.updateText
            enabled: !root.model.updating
            cursorShape: Qt.ArrowCursor
            onClicked: root.model.checkUpdate()
        }
        PanoplyButton {
            objectName: "exit"
            primary: false
            text: "退出程序"
            cursorShape: Qt.ArrowCursor
            onClicked: root.model.exitApp()
        }
        PanoplyButton {
            objectName: "close"
            primary: false
            visible: root.model.closable
            text: "关闭"
            cursorShape: Qt.ArrowCursor
            onClicked: root.model.close()
        }
    }
}
