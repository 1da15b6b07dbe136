import Zelmor.Kit
import Zelmor.Rows
import Zelmor.Island
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// One call of the island's history: title, day, time, length, who spoke, the summary line and
// its state. A click opens the call in the history window; the row's menu renames it.
T.Button {
    id: row
    required property var modelData
    // The history tab (its model and the call being renamed): an Item, since the tab's own type
    // lists rows of this one.
    required property Item history
    required property HistoryList list

    objectName: "row:" + modelData.id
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
                objectName: "title"
                width: parent.width
                model: row.history.model
                call: row.modelData
                renaming: row.history.renaming
                onFinished: row.history.renaming = ""
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            Item {
                width: parent.width
                height: info.implicitHeight
                Row {
                    id: info
                    spacing: 8
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.modelData.info
                        color: Palette.dimWhite
                        font.pixelSize: 12
                    }
                    SpeakerDots {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !row.modelData.isEmpty
                        speakers: row.modelData.speakers
                        size: 16
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    x: info.width + 8
                    width: Math.max(0, parent.width - x)
                    visible: row.modelData.summary !== ""
                    text: Kit.oneLine(row.modelData.summary)
                    textFormat: Text.PlainText
                    color: Palette.dimWhite
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
        StatusPill {
            status: row.list ? row.list.statusOf(row.modelData.id, row.list.revision) : ({})
        }
    }

    // The right button opens the row's menu and never reaches the button below.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: rowMenu.popup()
    }
    IslandMenu {
        id: rowMenu
        IslandMenuItem {
            objectName: "rename:" + row.modelData.id
            text: "Переименовать"
            onTriggered: row.history.renaming = row.modelData.id
        }
    }
    CallPreview {
        objectName: "preview"
        anchors.fill: parent
        call: row.modelData
        edge: "leading"
        enabled: row.history !== null && row.history.renaming === ""
    }
    // A press while a title is being edited only ends that edit (leaving the field saves it).
    property bool endsEdit: false
    onPressed: {
        endsEdit = history.renaming !== ""
        if (endsEdit)
            history.forceActiveFocus()
    }
    onClicked: if (!endsEdit && row.history && row.history.renaming === "") row.history.model.openCall(row.modelData.id)
}
