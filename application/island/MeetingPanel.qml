import Zelmor.Kit
import Zelmor.Island
import QtQuick
import QtQuick.Layouts

// A meeting is about to begin: remind when its call starts, or not.
Column {
    id: prompt
    required property IslandView view
    spacing: 16

    PromptText {
        width: parent.width
        icon: "calendar-2"
        caption: prompt.view.promptCaption
        headline: prompt.view.promptHeadline
        line: prompt.view.promptLine
    }
    FlowLayout {
        width: parent.width
        spacing: 8
        visible: prompt.view.promptChips.length > 0
        Repeater {
            model: prompt.view.promptChips
            Chip {
                required property var modelData
                name: modelData.name
                color: modelData.color
            }
        }
    }
    RowLayout {
        width: parent.width
        Item { Layout.fillWidth: true }
        GlassPill { text: "Не записывать"; onClicked: prompt.view.dismiss() }
        GlassPill { kind: "primary"; text: "Напомнить, когда начнётся"; onClicked: prompt.view.remindMeeting() }
    }
}
