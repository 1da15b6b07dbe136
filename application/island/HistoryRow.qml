import Zelmor.Kit
import Zelmor.Rows
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// One call of the island's history: title, day, time, length, who spoke, the summary line and
// its state. A click opens the call in the history window; the row's menu renames it.
T.Button {
    id: row
    required property var modelData
    required property QtObject history
    required property QtObject list

    focusPolicy: Qt.NoFocus
    implicitHeight: 58
    leftPadding: 14
    rightPadding: 14
    topPadding: 0
    bottomPadding: 0

    background: RoundedShape {
        topRadius: 14
        bottomRadius: 14
        fillColor: Qt.rgba(1, 1, 1, 0.08)
    }
    contentItem: RowLayout {
        opacity: row.modelData.isEmpty ? 0.45 : 1
        Column {
            Layout.fillWidth: true
            spacing: 3
            CallTitle {
                width: parent.width
                model: row.history.model
                call: row.modelData
                list: row.history
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            RowLayout {
                width: parent.width
                spacing: 8
                Text {
                    text: row.modelData.info
                    color: Palette.dimWhite
                    font.pixelSize: 12
                }
                SpeakerDots {
                    visible: !row.modelData.isEmpty
                    speakers: row.modelData.speakers
                    size: 16
                }
                Text {
                    Layout.fillWidth: true
                    visible: row.modelData.summary !== ""
                    text: row.modelData.summary
                    color: Palette.dimWhite
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
        StatusPill {
            status: row.list.statusOf(row.modelData.id, row.list.revision)
        }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: rowMenu.popup()
    }
    IslandMenu {
        id: rowMenu
        IslandMenuItem { text: "Переименовать"; onTriggered: row.history.renaming = row.modelData.id }
    }
    CallPreview {
        anchors.fill: parent
        call: row.modelData
        edge: "leading"
        enabled: row.history.renaming === ""
    }
    // A press while a title is being edited only ends that edit (leaving the field saves it).
    property bool endsEdit: false
    onPressed: {
        endsEdit = history.renaming !== ""
        if (endsEdit)
            history.forceActiveFocus()
    }
    onClicked: if (!endsEdit && row.history.renaming === "") row.history.model.openCall(row.modelData.id)
}
