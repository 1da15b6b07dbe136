import Zelmor.Kit
import Zelmor.Island
import Zelmor.Core
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// The island's history tab: search, a filter by person, and one row per call. The search text,
// the person and the title being renamed live as long as the tab is shown.
Column {
    id: tab
    objectName: "history"
    required property AppModel model
    property string person: ""
    // The folder name of the call whose title is being edited; empty when none is.
    property string renaming: ""
    spacing: 16

    HistoryList {
        id: calls
        model: tab.model
        query: search.text
        person: tab.person
    }

    RowLayout {
        width: parent.width
        spacing: 10
        SearchField {
            id: search
            objectName: "search"
            Layout.fillWidth: true
        }
        T.Button {
            id: personButton
            objectName: "person"
            focusPolicy: Qt.NoFocus
            implicitHeight: 34
            implicitWidth: personRow.implicitWidth + 24
            background: GlassSurface {
                radius: 11
                fillOpacity: 0.08
            }
            contentItem: Item {
                Row {
                    id: personRow
                    anchors.centerIn: parent
                    spacing: 6
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: tab.person !== "" ? tab.person : "Все люди"
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "down"
                        size: 12
                        color: "white"
                    }
                }
            }
            onClicked: people.popup(personButton, 0, personButton.height + 4)
        }
    }
    IslandMenu {
        id: people
        IslandMenuItem { text: "Все люди"; onTriggered: tab.person = "" }
        Instantiator {
            model: calls.people
            delegate: IslandMenuItem {
                id: personItem
                required property string modelData
                objectName: "person:" + modelData
                text: modelData
                onTriggered: tab.person = personItem.modelData
            }
            onObjectAdded: (index, object) => people.insertItem(index + 1, object)
            onObjectRemoved: (index, object) => people.removeItem(object)
        }
    }

    ListView {
        objectName: "calls"
        visible: count > 0
        width: parent.width
        height: calls.listHeight
        spacing: 6
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: calls.rows
        delegate: HistoryRow {
            width: ListView.view.width
            history: tab
            list: calls
        }
    }
    Text {
        visible: text !== ""
        width: parent.width
        topPadding: 24
        bottomPadding: 24
        horizontalAlignment: Text.AlignHCenter
        text: calls.emptyText
        color: Palette.dimWhite
        font.pixelSize: 13
    }
}
