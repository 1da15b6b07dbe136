import Zelmor.Kit
import Zelmor.Island
import QtQuick
import QtQuick.Layouts

// The record tab while recording: what is recorded and for how long, the stop button, the
// voices heard and expected, and the warnings.
Column {
    id: recording
    required property IslandView view
    spacing: 16

    RowLayout {
        width: parent.width
        spacing: 16
        Column {
            Layout.fillWidth: true
            spacing: 5
            Caption {
                icon: "mic-ai"
                text: recording.view.recordingCaption
                color: Palette.dark.red
            }
            Text {
                width: parent.width
                text: recording.view.title
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 20
                font.bold: true
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        Text {
            objectName: "clock"
            text: recording.view.clock
            font.family: Kit.digitsFamily
            color: "white"
            font.pixelSize: 34
            font.weight: Font.DemiBold
        }
        GlassRoundButton {
            objectName: "stop"
            iconName: "stop"
            iconSize: 20
            side: 46
            fillOpacity: 0
            disc: Qt.rgba(Palette.dark.alertRed.r, Palette.dark.alertRed.g, Palette.dark.alertRed.b, 0.85)
            tip: recording.view.stopToolTip
            enabled: !recording.view.busy
            onClicked: recording.view.stopRecording()
        }
    }
    FlowLayout {
        width: parent.width
        spacing: 8
        visible: recording.view.chips.length > 0
        Repeater {
            model: recording.view.chips
            Chip {
                id: chip
                required property var modelData
                name: modelData.name
                color: modelData.color
                active: modelData.active
                dashed: modelData.dashed
                guess: modelData.guess
                opacity: modelData.opacity
                TapHandler {
                    enabled: chip.modelData.dashed
                    onTapped: recording.view.nameUnnamed(chip.modelData.name)
                }
            }
        }
    }
    Text {
        objectName: "silentHint"
        visible: text !== ""
        text: recording.view.silentHint
        color: Palette.dimWhite
        font.pixelSize: 12
    }
    Text {
        visible: text !== ""
        width: parent.width
        text: recording.view.systemAudioHint
        color: Palette.dark.amber
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
    Text {
        visible: text !== ""
        width: parent.width
        text: recording.view.micHint
        color: Palette.dark.amber
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "writeHint"
        visible: text !== ""
        width: parent.width
        text: recording.view.writeHint
        textFormat: Text.PlainText
        color: Palette.dark.amber
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
}
