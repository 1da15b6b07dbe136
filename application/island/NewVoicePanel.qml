import Zelmor.Kit
import Zelmor.Island
import QtQuick
import QtQuick.Layouts

// A new voice was heard: type its name, pick an invited or a known one, or skip it. The typed
// name, and the names offered, live as long as this voice is shown.
Column {
    id: prompt
    required property IslandView view
    property var invited: []
    property var known: []
    spacing: 16

    Component.onCompleted: {
        invited = view.invitedNames()
        known = view.knownNames()
    }

    PromptText {
        width: parent.width
        icon: "ai"
        caption: prompt.view.promptCaption
        headline: prompt.view.promptHeadline
    }
    FlowLayout {
        width: parent.width
        spacing: 8
        visible: prompt.invited.length > 0
        Repeater {
            model: prompt.invited
            GlassPill {
                id: invitedPill
                required property string modelData
                text: modelData
                onClicked: prompt.view.nameVoice(invitedPill.modelData)
            }
        }
    }
    RowLayout {
        width: parent.width
        spacing: 10
        GlassRoundButton {
            objectName: "play"
            iconName: "play"
            iconSize: 16
            side: 38
            fillOpacity: 0.12
            tip: "Прослушать 4 секунды"
            enabled: prompt.view.hasClip
            opacity: prompt.view.hasClip ? 1 : 0.4
            onClicked: prompt.view.playClip()
        }
        Item {
            Layout.fillWidth: true
            implicitHeight: 38
            GlassSurface {
                anchors.fill: parent
                radius: 12
                fillOpacity: 0.08
            }
            PlainField {
                id: name
                objectName: "name"
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                placeholder: prompt.view.namePlaceholder(prompt.invited)
                font.pixelSize: 14
                onTextChanged: prompt.view.keepPrompt()
                // A name past the limit stays as typed: the line under the field says why.
                Keys.onReturnPressed: if (prompt.view.nameProblem(text) === "") prompt.view.nameVoice(text)
                Keys.onEnterPressed: if (prompt.view.nameProblem(text) === "") prompt.view.nameVoice(text)
            }
        }
        GlassPill { text: "Пропустить"; onClicked: prompt.view.skipVoice() }
        GlassPill {
            kind: "primary"
            text: "Сохранить"
            enabled: prompt.view.canSave(name.text)
            onClicked: prompt.view.nameVoice(name.text)
        }
    }
    Text {
        objectName: "nameProblem"
        visible: text !== ""
        width: parent.width
        text: prompt.view.nameProblem(name.text)
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Palette.dark.amber
        font.pixelSize: 12
    }
    Row {
        visible: prompt.known.length > 0
        width: parent.width
        spacing: 8
        Text {
            id: knownLabel
            y: 7
            text: "Знакомые:"
            color: Palette.dimWhite
            font.pixelSize: 12
        }
        FlowLayout {
            width: parent.width - knownLabel.width - 8
            spacing: 8
            Repeater {
                model: prompt.known
                Chip {
                    id: knownChip
                    required property string modelData
                    name: modelData
                    color: Palette.dark.gray
                    TapHandler { onTapped: prompt.view.nameVoice(knownChip.modelData) }
                }
            }
        }
    }
}
