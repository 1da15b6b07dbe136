import QtQuick
import QtQuick.Controls
import Zelmor.Kit
import Zelmor.History

// The card that offers the speech-model download while no usable model is selected.
Rectangle {
    id: card
    required property ModelOfferState offer
    visible: offer.shown
    implicitHeight: visible ? row.implicitHeight + 40 : 0
    radius: 24
    color: Qt.alpha(Palette.dark.purple, 0.14)

    Item {
        id: row
        x: 20
        y: 20
        width: parent.width - 40
        implicitHeight: Math.max(texts.implicitHeight, control.implicitHeight)
        Column {
            id: texts
            width: parent.width - control.width - 16
            spacing: 5
            Text {
                text: "Скачай модель расшифровки"
                font.pixelSize: 17
                font.bold: true
                color: "white"
            }
            Text {
                objectName: "offerSubtitle"
                width: parent.width
                text: card.offer.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: card.offer.failed ? Palette.dark.amber : Palette.dimWhite
            }
            KeyButton {
                objectName: "allModels"
                contentItem: Text {
                    text: "Все модели"
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: Palette.dark.purple
                }
                background: Item {}
                onClicked: card.offer.openAll()
            }
        }
        Row {
            id: control
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            Column {
                visible: card.offer.control === "progress"
                spacing: 6
                ThinProgress {
                    width: 140
                    value: card.offer.fraction
                }
                KeyButton {
                    objectName: "offerStop"
                    anchors.right: parent.right
                    contentItem: Text {
                        text: card.offer.stopText
                        font.pixelSize: 12
                        color: Palette.dimWhite
                    }
                    background: Item {}
                    onClicked: card.offer.stop()
                }
            }
            BusyIndicator {
                visible: card.offer.control === "checking"
                running: visible
                width: 24
                height: 24
            }
            GlassPill {
                objectName: "offerDownload"
                visible: card.offer.control === "download"
                kind: "primary"
                text: card.offer.downloadText
                onClicked: card.offer.download()
            }
        }
    }
}
