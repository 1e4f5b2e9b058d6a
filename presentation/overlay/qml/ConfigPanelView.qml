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

    // Title, info line and fields a section gap apart; the fields a field gap apart; the error
    // line keeps its own room above the buttons.
    Column {
        width: parent.width
        spacing: Theme.sectionGap
        Text {
            text: "Panoply 大屏配置"
            font.pixelSize: Theme.headingSize
            font.weight: 600
            color: Theme.heading
        }
        // Items labelGap + infoGap apart (the gap as trailing padding), rows labelGap apart.
        Flow {
            objectName: "info"
            width: parent.width
            spacing: Theme.labelGap
            Text {
                objectName: "infoVersion"
                rightPadding: Theme.infoGap
                text: root.model.versionText
                font.pixelSize: Theme.infoSize
                color: Theme.muted
            }
            Row {
                rightPadding: Theme.infoGap
                Text { text: "连接:"; font.pixelSize: Theme.infoSize; color: Theme.muted }
                Text {
                    objectName: "infoState"
                    text: root.model.stateText
                    font.pixelSize: Theme.infoSize
                    font.weight: 600
                    color: root.model.stateColour
                }
            }
            Text {
                objectName: "infoContent"
                rightPadding: Theme.infoGap
                text: root.model.contentText
                font.pixelSize: Theme.infoSize
                color: Theme.muted
            }
            Text {
                objectName: "infoCache"
                text: root.model.cacheText
                font.pixelSize: Theme.infoSize
                color: Theme.muted
            }
        }
        Column {
            width: parent.width
            spacing: Theme.fieldGap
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
            CheckLine {
                objectName: "badge"
                text: "断网时显示角落离线小图标"
                checked: root.model.badge
                onToggled: function(on) { root.model.toggleBadge(on) }
            }
            CheckLine {
                objectName: "autostart"
                text: "开机自动启动"
                checked: root.model.autostart
                onToggled: function(on) { root.model.toggleAutostart(on) }
            }
            Column {
                width: parent.width
                ErrorLine {
                    text: root.model.error
                }
                Flow {
                    objectName: "buttons"
                    width: parent.width
                    spacing: Theme.buttonGap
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
        }
    }
}
