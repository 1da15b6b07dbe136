import Zelmor.Kit
import Zelmor.Call
import QtQuick
import QtQuick.Controls

// One turn: the speaker's avatar (not for the user's own turns, which sit on the right), the
// name and start time, and the text in a bubble outlined while it is being played.
Item {
    id: row
    required property int turnId
    required property string speaker
    required property string name
    required property string clock
    required property string text
    required property bool unbroken
    required property bool mine
    required property bool active
    required property CallPage page
    required property var colorOf
    required property Menu menu
    readonly property color color: colorOf(speaker)
    // The room a bubble may take: 80 points stay free beside it.
    readonly property real room: width - 80 - (mine ? 0 : 28 + 10)

    objectName: "turn:" + turnId
    implicitHeight: Math.max(column.implicitHeight, mine ? 0 : 28)

    Avatar {
        visible: !row.mine
        name: row.speaker
        color: row.color
        size: 28
    }

    Column {
        id: column
        x: row.mine ? row.width - width : 28 + 10
        width: Math.max(heading.implicitWidth, bubble.width)
        spacing: 5
        Row {
            id: heading
            anchors.right: row.mine ? parent.right : undefined
            spacing: 6
            Text {
                objectName: "turnName"
                width: Math.min(implicitWidth, row.room - clock.implicitWidth - heading.spacing)
                text: row.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: row.color
                HoverHandler {
                    id: nameHover
                }
                PlainToolTip {
                    visible: nameHover.hovered && parent.truncated
                    text: parent.text
                }
            }
            Text {
                id: clock
                text: row.clock
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: Palette.faintWhite
            }
        }
        Rectangle {
            id: bubble
            objectName: "bubble"
            anchors.right: row.mine ? parent.right : undefined
            width: Math.min(body.implicitWidth, row.room - 28) + 28
            height: body.height + 20
            radius: 16
            color: row.mine ? Qt.rgba(Palette.dark.blue.r, Palette.dark.blue.g, Palette.dark.blue.b, 0.2)
                            : Qt.rgba(1, 1, 1, 0.07)
            border.width: row.active ? 1.5 : 0
            border.color: Qt.rgba(row.color.r, row.color.g, row.color.b, 0.9)
            Text {
                id: body
                x: 14
                y: 10
                width: Math.min(implicitWidth, row.room - 28)
                text: row.text
                textFormat: Text.PlainText
                wrapMode: row.unbroken ? Text.WrapAnywhere : Text.Wrap
                lineHeight: 1.2
                font.pixelSize: 14
                color: "white"
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton) row.menu.openFor(row.turnId)
            else row.page.seekTurn(row.turnId)
        }
    }
}
