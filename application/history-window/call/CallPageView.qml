import Zelmor.Kit
import Zelmor.Call
import QtQuick
import QtQuick.Controls

// The page of one call: the header, the speaker chips, the damage and error lines, the undo
// banner, the suggestion card, the player bar, and the transcript or the processing status below
// them.
Item {
    id: view
    required property CallPage page
    // One colour per speaker everywhere on the page.
    readonly property var colors: Palette.speakerColors(page.speakers, true)
    function colorOf(label) {
        const c = colors[label]
        return c === undefined ? Palette.dark.gray : c
    }

    Column {
        id: top
        objectName: "callTop"
        x: 28
        y: 4
        width: view.width - 56
        spacing: 16

        CallHeader {
            id: header
            width: parent.width
            page: view.page
        }

        // The chips scroll in their own row when all of them would take the transcript's half of
        // the window; a sign over its corner says how many speakers it does not show whole.
        Item {
            width: parent.width
            height: chipRow.height
            Flickable {
                id: chipRow
                objectName: "chipRow"
                readonly property real windowHeight: view.Window.window ? view.Window.window.height : view.height
                // What the rest of the column takes, with the spacing around each shown item.
                readonly property real others: header.height + top.spacing + player.height + top.spacing
                                               + (damageLine.visible ? damageLine.height + top.spacing : 0)
                                               + (errorLine.visible ? errorLine.height + top.spacing : 0)
                                               + (undoBanner.visible ? undoBanner.height + top.spacing : 0)
                                               + (card.visible ? card.height + top.spacing : 0)
                readonly property real room: view.height - top.y - 16 - windowHeight / 2 - others
                width: parent.width
                height: Math.min(chipFlow.implicitHeight, Math.max(30, room))
                contentWidth: width
                contentHeight: chipFlow.implicitHeight
                clip: contentHeight > height
                interactive: contentHeight > height
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    policy: chipRow.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
                }

                FlowLayout {
                    id: chipFlow
                    objectName: "chips"
                    width: chipRow.width
                    spacing: 8
                    Repeater {
                        id: chips
                        model: view.page.chipSpeakers
                        SpeakerChip {
                            required property string modelData
                            label: modelData
                            page: view.page
                            color: view.colorOf(modelData)
                            menu: speakerMenu
                            maximumWidth: chipFlow.width
                        }
                    }
                }
            }

            Rectangle {
                id: moreChips
                objectName: "moreChips"
                // The chips seen whole in the row, with the row's place as arguments, so that the
                // sign follows every scroll and layout.
                function seen(contentY, height, flowHeight) {
                    let count = 0
                    for (let i = 0; i < chips.count; ++i) {
                        const chip = chips.itemAt(i)
                        if (chip && chip.y >= contentY - 1 && chip.y + chip.height <= contentY + height + 1)
                            ++count
                    }
                    return count
                }
                readonly property string text: view.page.moreChips(seen(chipRow.contentY, chipRow.height, chipFlow.implicitHeight))
                visible: text !== ""
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                width: moreLabel.implicitWidth + 16
                height: moreLabel.implicitHeight + 6
                radius: height / 2
                color: Qt.rgba(0.16, 0.16, 0.18, 0.95)
                Text {
                    id: moreLabel
                    anchors.centerIn: parent
                    text: moreChips.text
                    font.pixelSize: 12
                    color: Palette.dimWhite
                }
                // A press scrolls the row on by what it shows.
                MouseArea {
                    anchors.fill: parent
                    onClicked: chipRow.contentY = Math.max(0, Math.min(chipRow.contentHeight - chipRow.height,
                                                                       chipRow.contentY + chipRow.height))
                }
            }
        }

        // A damaged call says so above everything it still shows.
        Text {
            id: damageLine
            objectName: "damageLine"
            visible: view.page.damage !== ""
            width: parent.width
            text: view.page.damage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: Palette.dark.red
        }

        // The error of the last action, or why the name in the rename field cannot be saved.
        Text {
            id: errorLine
            objectName: "errorLine"
            visible: text !== ""
            width: parent.width
            text: view.page.nameProblem !== "" ? view.page.nameProblem : view.page.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: Palette.dark.amber
        }

        Row {
            id: undoBanner
            objectName: "undoBanner"
            visible: view.page.undoText !== ""
            spacing: 12
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, top.width - undoButton.width - 12)
                text: view.page.undoText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 13
                color: Palette.dimWhite
            }
            PillButton {
                id: undoButton
                objectName: "undoButton"
                text: "Отменить"
                enabled: view.page.editable
                onClicked: view.page.undoLast()
            }
        }

        SuggestionCard {
            id: card
            visible: view.page.card.kind !== undefined
            width: parent.width
            page: view.page
            speakerColor: view.colorOf(view.page.card.speaker ?? "")
        }

        PlayerBarView {
            id: player
            width: parent.width
            page: view.page
            colors: view.colors
        }
    }

    Loader {
        anchors.top: top.bottom
        anchors.topMargin: 16
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        sourceComponent: view.page.turnCount > 0 ? transcript : status
    }

    Component {
        id: transcript
        TranscriptList {
            page: view.page
            colorOf: view.colorOf
        }
    }
    Component {
        id: status
        StatusArea {
            page: view.page
        }
    }

    SpeakerMenu {
        id: speakerMenu
        page: view.page
    }
}
