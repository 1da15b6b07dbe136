import Zelmor.Kit
import Zelmor.Island
import QtQuick
import QtQuick.Layouts

// The call application let the microphone go while the recording runs: stop, or go on.
Column {
    id: prompt
    required property IslandView view
    spacing: 16

    PromptText {
        width: parent.width
        icon: "video"
        caption: prompt.view.promptCaption
        headline: prompt.view.promptHeadline
        line: prompt.view.promptLine
    }
    RowLayout {
        width: parent.width
        Item { Layout.fillWidth: true }
        GlassPill { text: "Продолжать запись"; onClicked: prompt.view.dismiss() }
        GlassPill { kind: "primary"; text: "Остановить"; onClicked: prompt.view.stopRecording() }
    }
}
