import Zelmor.Kit
import Zelmor.Call
import QtQuick
import QtQuick.Controls

// The turns as speech bubbles, built as they scroll into view; it centres the turn being
// played whenever playback moves to another one.
ListView {
    id: list
    required property CallPage page
    required property var colorOf

    objectName: "turns"
    model: page.turnList
    spacing: 14
    topMargin: 4
    bottomMargin: 28
    leftMargin: 2
    rightMargin: 2
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    delegate: TurnRow {
        width: list.width - 4
        page: list.page
        colorOf: list.colorOf
        menu: turnMenu
    }

    // The list's contentY that puts the middle of a built row in the middle of the view, within
    // the list's ends.
    function middleOf(row) {
        const top = originY - topMargin
        const bottom = Math.max(top, originY + contentHeight + bottomMargin - height)
        return Math.max(top, Math.min(row.y + row.height / 2 - height / 2, bottom))
    }
    // Centres a row. Rows differ in height and are built as they come into view, so the place of
    // a row not yet built is only an estimate: an animation towards it lands elsewhere. The list
    // jumps to such a row, which builds it where it belongs; only a row already built glides.
    function centre(index, glide) {
        follow.stop()
        const row = itemAtIndex(index)
        if (!row || !glide) {
            positionViewAtIndex(index, ListView.Center)
            return
        }
        follow.index = index
        follow.from = contentY
        follow.to = middleOf(row)
        follow.start()
    }

    NumberAnimation {
        id: follow
        property int index: -1
        target: list
        property: "contentY"
        duration: 250
        easing.type: Easing.InOutQuad
        // Rows built on the way may have moved the list's ends: land on the row itself.
        onFinished: list.positionViewAtIndex(index, ListView.Center)
    }
    // Only a move that comes a second or more after the last one glides; quicker ones jump, so
    // a fast run of short turns draws one frame per move instead of an animation each.
    property double lastMove: 0
    Connections {
        target: list.page
        function onScrollToActive(turnId) {
            const row = list.page.turnList.rowOf(turnId)
            if (row < 0) return
            const now = Date.now()
            const hurried = follow.running || now - list.lastMove < 1000
            list.lastMove = now
            list.centre(row, !hurried)
        }
    }

    Menu {
        id: turnMenu
        objectName: "turnMenu"
        property int turnId: -1
        property var choices: []
        function openFor(turnId) {
            turnMenu.turnId = turnId
            choices = list.page.reassignChoices(turnId)
            popup()
        }
        Menu {
            id: reassignMenu
            objectName: "reassignMenu"
            title: "Это сказал…"
            Instantiator {
                model: turnMenu.choices
                delegate: NameMenuItem {
                    required property string modelData
                    objectName: "reassign:" + modelData
                    text: Kit.speakerDisplayName(modelData)
                    onTriggered: list.page.reassign(turnMenu.turnId, modelData)
                }
                onObjectAdded: (index, object) => reassignMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => reassignMenu.removeItem(object)
            }
        }
        MenuItem {
            objectName: "copyTurnItem"
            text: "Копировать реплику"
            onTriggered: list.page.copyTurn(turnMenu.turnId)
        }
        Component.onCompleted: {
            itemAt(0).objectName = "reassignItem"
            itemAt(0).enabled = Qt.binding(() => turnMenu.choices.length > 0 && list.page.editable)
        }
    }
}
