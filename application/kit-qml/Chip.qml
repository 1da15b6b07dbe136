import Zelmor.Kit
import QtQuick

// The capsule that stands for one person: a dot of their colour and their shown name; an
// unnamed voice (dashed) also asks who it is, or offers its guess.
Item {
    id: chip
    property string name
    property color color: "white"
    property bool active: false
    property bool dashed: false
    property string guess
    readonly property bool dark: Palette.systemDark || Palette.darkWindow(Window.window)

    implicitWidth: row.implicitWidth + 22
    implicitHeight: 28

    RoundedShape {
        anchors.fill: parent
        topRadius: height / 2
        bottomRadius: height / 2
        fillColor: chip.active ? Qt.rgba(chip.color.r, chip.color.g, chip.color.b, 0.2)
                               : Qt.rgba(1, 1, 1, chip.dashed ? 0 : 0.1)
        strokeWidth: 1
        strokeColor: chip.active ? Qt.rgba(chip.color.r, chip.color.g, chip.color.b, 0.7)
                                 : Qt.rgba(1, 1, 1, chip.dashed ? 0.35 : 0)
        dash: chip.dashed && !chip.active ? 4 : 0
        gap: chip.dashed && !chip.active ? 3 : 0
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        RoundedShape {
            anchors.verticalCenter: parent.verticalCenter
            width: 7
            height: 7
            topRadius: 3.5
            bottomRadius: 3.5
            fillColor: chip.color
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: Kit.speakerDisplayName(chip.name)
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.Medium
            color: chip.active ? chip.color : Qt.rgba(1, 1, 1, chip.dashed ? 0.7 : 0.9)
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: chip.dashed
            text: Kit.chipGuessText(chip.guess)
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Palette.form(chip.dark).purple
        }
    }
}
