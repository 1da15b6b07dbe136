import Zelmor.Kit
import Zelmor.Island
import QtQuick
import QtQuick.Layouts

// A call application took the microphone: record it, or not.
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
        GlassPill { text: "Нет"; onClicked: prompt.view.dismiss() }
        GlassPill { kind: "primary"; text: "Записать"; onClicked: prompt.view.recordCall() }
    }
}
