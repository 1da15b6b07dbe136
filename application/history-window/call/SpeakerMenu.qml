import Zelmor.Kit
import Zelmor.Call
import QtQuick
import QtQuick.Controls

// The items of a speaker chip, for its edit button and its context menu: rename, say which
// attendee an unnamed voice is, merge with another speaker.
// Its id is not "menu": inside an item that name is the item's own menu, which for the items of a
// submenu is the submenu.
Menu {
    id: chipMenu
    objectName: "speakerMenu"
    width: 250
    required property CallPage page
    property string label
    property var attendees: []
    property var merges: []

    function openFor(label, under) {
        chipMenu.label = label
        attendees = page.attendeeChoices(label)
        merges = page.mergeChoices(label)
        if (under) popup(under, 0, under.height + 4)
        else popup()
    }

    MenuItem {
        objectName: "speakerRename"
        text: "Переименовать"
        onTriggered: chipMenu.page.startRename(chipMenu.label)
    }
    Menu {
        id: attendeeMenu
        objectName: "attendeeMenu"
        title: "Это участник встречи…"
        Instantiator {
            model: chipMenu.attendees
            delegate: NameMenuItem {
                required property string modelData
                objectName: "attendee:" + modelData
                text: modelData
                onTriggered: chipMenu.page.commitRename(chipMenu.label, modelData)
            }
            onObjectAdded: (index, object) => attendeeMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => attendeeMenu.removeItem(object)
        }
    }
    Menu {
        id: mergeMenu
        objectName: "mergeMenu"
        title: "Объединить с…"
        Instantiator {
            model: chipMenu.merges
            delegate: NameMenuItem {
                required property string modelData
                objectName: "merge:" + modelData
                text: Kit.speakerDisplayName(modelData)
                onTriggered: chipMenu.page.merge(chipMenu.label, modelData)
            }
            onObjectAdded: (index, object) => mergeMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => mergeMenu.removeItem(object)
        }
    }

    // The attendee item only for an unnamed voice with attendees left; the merge item greyed
    // out without another speaker.
    Component.onCompleted: {
        const attendeeItem = itemAt(1)
        attendeeItem.objectName = "attendeeItem"
        itemAt(2).objectName = "mergeItem"
        attendeeItem.visible = Qt.binding(() => chipMenu.attendees.length > 0)
        attendeeItem.height = Qt.binding(() => attendeeItem.visible ? attendeeItem.implicitHeight : 0)
        itemAt(2).enabled = Qt.binding(() => chipMenu.merges.length > 0)
    }
}
