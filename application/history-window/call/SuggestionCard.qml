import Zelmor.Kit
import Zelmor.Call
import QtQuick
import QtQuick.Layouts

// One suggestion of a name: a voice that sounds like a saved one, or a hint of the analysis.
Rectangle {
    id: card
    required property CallPage page
    required property color speakerColor
    readonly property var info: page.card
    readonly property bool guess: info.kind === "guess"

    objectName: "card"
    implicitHeight: layout.implicitHeight + 24
    radius: 16
    color: Qt.rgba(Palette.dark.purple.r, Palette.dark.purple.g, Palette.dark.purple.b, 0.12)

    RowLayout {
        id: layout
        x: 16
        y: 12
        width: parent.width - 32
        spacing: 12
        Icon {
            name: "ai"
            size: 18
            color: Palette.dark.purple
        }
        Column {
            Layout.fillWidth: true
            spacing: 3
            // One text that wraps, so the whole name shows; only the speaker takes their colour.
            Text {
                objectName: "cardTitle"
                width: parent.width
                textFormat: Text.StyledText
                text: "Похоже, <font color=\"" + card.speakerColor + "\">"
                      + Kit.escaped(Kit.speakerDisplayName(card.info.speaker ?? "")) + "</font> — это "
                      + Kit.escaped(card.info.name ?? "")
                wrapMode: Text.Wrap
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: "white"
            }
            Text {
                width: parent.width
                text: card.guess ? "Голос похож на сохранённый образец" : "«" + (card.info.quote ?? "") + "»"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 12
                color: Palette.dimWhite
            }
        }
        PillButton {
            objectName: "listenButton"
            visible: card.guess && (card.info.listenTurn ?? -1) >= 0
            text: "Послушать"
            onClicked: card.page.listen(card.info.listenTurn)
        }
        PillButton {
            objectName: "noButton"
            text: "Нет"
            enabled: card.page.editable
            opacity: enabled ? (pressed ? 0.7 : 1) : 0.4
            onClicked: card.page.refuseCard()
        }
        PillButton {
            objectName: "yesButton"
            kind: "primary"
            text: "Да"
            enabled: card.page.editable
            opacity: enabled ? (pressed ? 0.7 : 1) : 0.4
            onClicked: card.page.confirmCard()
        }
    }
}
