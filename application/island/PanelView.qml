import Zelmor.Kit
import Zelmor.Island
import Zelmor.Core
import Zelmor.Rows
import QtQuick
import QtQuick.Layouts

// The open island: the two tabs and the settings button, the model's notice where it belongs,
// then what the panel shows.
Column {
    id: panel
    required property IslandView view
    required property AppModel model
    property MeetingsBlockState meetings: null
    property url meetingsView

    width: 600
    spacing: 16
    leftPadding: 24
    rightPadding: 24
    topPadding: view.topInset + 14
    bottomPadding: 24
    readonly property real inner: width - leftPadding - rightPadding

    // A press on the panel itself takes the keyboard away from a field (which then ends its edit).
    TapHandler { onTapped: panel.forceActiveFocus() }

    RowLayout {
        width: panel.inner
        spacing: 6
        PanelTab {
            iconName: "mic-ai"
            text: "Запись"
            selected: panel.view.recordTabSelected
            onClicked: panel.view.showRecord()
        }
        PanelTab {
            iconName: "history"
            text: "История"
            selected: !panel.view.recordTabSelected
            onClicked: panel.view.showHistory()
        }
        Item { Layout.fillWidth: true }
        GlassRoundButton {
            iconName: "settings-3"
            iconSize: 17
            iconColor: Qt.rgba(1, 1, 1, 0.85)
            side: 32
            fillOpacity: 0.08
            tip: "Настройки"
            onClicked: panel.view.openSettings()
        }
    }
    Text {
        visible: text !== ""
        width: panel.inner
        text: panel.view.notice
        textFormat: Text.PlainText
        color: Palette.dark.amber
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
    Loader {
        id: content
        width: panel.inner
        property string key: panel.view.contentKey
        // Another voice, or another kind of content, starts with fresh view state.
        onKeyChanged: { active = false; active = true }
        sourceComponent: {
            switch (panel.view.content) {
            case "meeting": return meeting
            case "call": return call
            case "callEnded": return callEnded
            case "knownVoice": return knownVoice
            case "newVoice": return newVoice
            case "recording": return recording
            case "idle": return idle
            case "history": return history
            }
            return null
        }
    }

    Component { id: meeting; MeetingPanel { view: panel.view } }
    Component { id: call; CallPanel { view: panel.view } }
    Component { id: callEnded; CallEndedPanel { view: panel.view } }
    Component { id: knownVoice; KnownVoicePanel { view: panel.view } }
    Component { id: newVoice; NewVoicePanel { view: panel.view } }
    Component { id: recording; RecordingPanel { view: panel.view } }
    Component {
        id: idle
        Column {
            spacing: 16
            IdlePanel { width: parent.width; view: panel.view }
            Loader {
                objectName: "meetings"
                width: parent.width
                active: panel.meetings !== null && panel.meetingsView.toString() !== ""
                // Fresh each time the tab is shown: folded and not hovered.
                Component.onCompleted: if (active) setSource(panel.meetingsView, { block: panel.meetings })
            }
        }
    }
    Component { id: history; HistoryPanel { model: panel.model } }
}
