import Zelmor.Kit
import Zelmor.Call
import QtQuick
import QtQuick.Controls

// What the page shows while the call has no turns: its processing state, why it failed, and
// the button that starts or repeats the transcription.
Item {
    id: area
    required property CallPage page
    readonly property string kind: page.statusKind

    objectName: "statusArea"

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width, 420)
        spacing: 12

        Item {
            visible: area.kind === "working"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 240
            height: 4
            Rectangle {
                anchors.fill: parent
                radius: 2
                color: Qt.rgba(1, 1, 1, 0.15)
            }
            Rectangle {
                width: parent.width * Math.max(0, Math.min(100, area.page.percent)) / 100
                height: parent.height
                radius: 2
                color: Palette.dark.amber
            }
        }
        Text {
            visible: area.kind === "working"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Расшифровка " + area.page.percent + "%"
            font.family: Kit.digitsFamily
            color: Palette.dimWhite
            font.pixelSize: 13
        }

        Text {
            visible: area.kind === "failed" || area.kind === "audioOnly"
            anchors.horizontalCenter: parent.horizontalCenter
            text: area.kind === "failed" ? "Не получилось расшифровать" : "Пока только запись"
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: "white"
        }
        Text {
            objectName: "failureNote"
            visible: area.kind === "failed"
            width: parent.width
            text: area.kind === "failed" ? area.page.failureNote() : ""
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: Palette.dimWhite
        }
        Column {
            visible: area.kind === "failed"
            width: parent.width
            spacing: 6
            KeyButton {
                id: detailsToggle
                objectName: "details"
                property bool open: false
                markRadius: 4
                contentItem: Text {
                    text: (detailsToggle.open ? "▾ " : "▸ ") + "Подробности"
                    font.pixelSize: 12
                    color: Palette.dimWhite
                }
                background: Item {}
                onClicked: open = !open
                onVisibleChanged: if (!visible) open = false
            }
            TextEdit {
                visible: detailsToggle.open
                width: parent.width
                text: area.page.failureMessage
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: 11
                color: Palette.faintWhite
                selectionColor: Qt.rgba(1, 1, 1, 0.3)
            }
        }
        PillButton {
            objectName: "transcribeButton"
            visible: area.kind === "failed" || area.kind === "audioOnly"
            anchors.horizontalCenter: parent.horizontalCenter
            kind: "primary"
            text: area.kind === "failed" ? "Повторить" : "Расшифровать"
            onClicked: area.page.transcribe()
        }

        Text {
            visible: area.kind === "unfinished"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Запись не дописана"
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: "white"
        }
        Text {
            visible: area.kind === "unfinished"
            width: parent.width
            text: "На диске не хватило места. Звук сохранён: освободи место и нажми «Дописать»."
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: Palette.dimWhite
        }
        PillButton {
            objectName: "finishButton"
            visible: area.kind === "unfinished"
            anchors.horizontalCenter: parent.horizontalCenter
            kind: "primary"
            text: "Дописать"
            onClicked: area.page.finishRecording()
        }

        Text {
            visible: area.kind === "queued" || area.kind === "ready"
            anchors.horizontalCenter: parent.horizontalCenter
            text: area.kind === "queued" ? "В очереди на расшифровку" : "В записи не нашлось речи"
            color: Palette.dimWhite
            font.pixelSize: 13
        }
    }
}
