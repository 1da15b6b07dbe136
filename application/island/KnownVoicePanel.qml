import Zelmor.Kit
import Zelmor.Island
import QtQuick
import QtQuick.Layouts

// A voice of the recording sounds like someone known: yes or no.
Column {
    id: prompt
    required property IslandView view
    spacing: 16

    PromptText {
        width: parent.width
        icon: "ai"
        caption: prompt.view.promptCaption
        headline: prompt.view.promptHeadline
        line: prompt.view.promptLine
    }
    RowLayout {
        width: parent.width
        spacing: 10
        GlassPill {
            id: listen
            enabled: prompt.view.hasClip
            hoverEnabled: true
            GlassToolTip {
                visible: listen.hovered
                text: "4 секунды голоса"
            }
            label: Row {
                spacing: 7
                Icon { anchors.verticalCenter: parent.verticalCenter; name: "play"; size: 14; color: "white" }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Послушать"
                    color: "white"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
            }
            onClicked: prompt.view.playClip()
        }
        Item { Layout.fillWidth: true }
        GlassPill { text: "Нет"; onClicked: prompt.view.denyGuess() }
        GlassPill {
            kind: prompt.view.sure ? "primary" : "secondary"
            text: "Да"
            onClicked: prompt.view.confirmGuess()
        }
    }
}
