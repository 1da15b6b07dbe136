import Zelmor.Kit
import Zelmor.Island
import QtQuick
import QtQuick.Layouts

// The record tab when nothing is recorded: what a recording does, or the meeting it will be
// offered for, and the start button.
RowLayout {
    id: idle
    required property IslandView view
    spacing: 16

    Column {
        Layout.fillWidth: true
        spacing: 5
        Text {
            text: "Готов записывать"
            color: "white"
            font.pixelSize: 20
            font.bold: true
        }
        Text {
            width: parent.width
            text: idle.view.idleSubtitle
            color: Palette.dimWhite
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
    }
    GlassPill {
        objectName: "start"
        kind: "primary"
        text: idle.view.startTitle
        enabled: !idle.view.busy
        onClicked: idle.view.startRecording()
    }
}
