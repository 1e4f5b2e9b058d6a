import QtQuick
import Panoply.Overlay

// The screen-password prompt: one masked entry, its error line, "确定" and "取消". Enter
// confirms, Escape cancels.
ConfigBackdrop {
    id: root
    required property PasswordPrompt model
    objectName: "passwordPrompt"
    cardWidth: Math.min(420, width * 0.92)
    onEnterPressed: model.confirm()
    onEscapePressed: model.cancel()
    Component.onCompleted: entry.focusEntry()

    // As the panel: title and field a section gap apart, the error line a field gap below.
    Column {
        width: parent.width
        spacing: Theme.sectionGap
        Text {
            text: "输入屏密码"
            font.pixelSize: Theme.headingSize
            font.weight: 600
            color: Theme.heading
        }
        Column {
            width: parent.width
            spacing: Theme.fieldGap
            EntryField {
                id: entry
                objectName: "password"
                width: parent.width
                label: "当前屏密码"
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhHiddenText
                text: root.model.password
                onEdited: function(text) { root.model.password = text }
                onSubmitted: root.model.confirm()
            }
            Column {
                width: parent.width
                ErrorLine {
                    text: root.model.error
                }
                Flow {
                    width: parent.width
                    spacing: Theme.buttonGap
                    PanoplyButton {
                        objectName: "confirm"
                        text: "确定"
                        enabled: !root.model.checking
                        cursorShape: Qt.ArrowCursor
                        onClicked: root.model.confirm()
                    }
                    PanoplyButton {
                        objectName: "cancel"
                        primary: false
                        text: "取消"
                        cursorShape: Qt.ArrowCursor
                        onClicked: root.model.cancel()
                    }
                }
            }
        }
    }
}
