import QtQuick
import QtQuick.Controls
import Zelmor.Kit
import Zelmor.Rows
import Zelmor.History

// The sidebar: the search, the five page entries and the calls by day. What is shown comes
// from the root's sidebar model; clicks go back to the root.
Item {
    id: sidebar
    required property TranscriptWindowController controller
    readonly property TranscriptRoot root: controller.root
    readonly property SidebarModel list: root.sidebar
    readonly property string selected: root.selection.id
    // The keyboard goes to the list, at its selected row.
    function takeKeyboard() { rows.forceActiveFocus(Qt.OtherFocusReason) }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(1, 1, 1, 0.03)
    }

    SearchField {
        id: search
        objectName: "search"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        onTextChanged: sidebar.list.query = text
        // Down goes on into the list, at its top: the first match while a search is typed.
        Keys.onDownPressed: {
            if (rows.firstRow >= rows.count) return
            rows.forceActiveFocus(Qt.TabFocusReason)
            rows.select(rows.firstRow)
        }
    }

    ListView {
        id: rows
        objectName: "rows"
        anchors.top: search.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        model: sidebar.list
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        // The list holds the keyboard once the window opens or a row is clicked, and Tab comes
        // back to it: Up and Down move the selection, Home and End go to the ends, Page Up and
        // Page Down by what the list shows, as in any desktop list. The selection is the
        // window's, not the view's current item; a title being edited keeps its keys. While a
        // search is typed the list's top is its first match, so that no key passes (and opens)
        // the page entries.
        focus: true
        activeFocusOnTab: true
        keyNavigationEnabled: false
        readonly property int firstRow: sidebar.list.query !== "" ? sidebar.list.entryCount : 0
        function select(row) {
            if (row < 0 || row >= count) return
            sidebar.root.select(sidebar.list.idAt(row))
            positionViewAtIndex(row, ListView.Contain)
        }
        function current() { return sidebar.list.rowOf(sidebar.selected) }
        function step(by) {
            const row = current()
            select(row < firstRow ? firstRow : Math.max(firstRow, Math.min(count - 1, row + by)))
        }
        // To the row at the far edge of a listful from the selected one: the list first shows
        // the selected row at its near edge, then takes the last row shown whole.
        function page(down) {
            const row = current()
            if (row < firstRow) {
                select(firstRow)
                return
            }
            positionViewAtIndex(row, down ? ListView.Beginning : ListView.End)
            forceLayout()
            const edge = down ? contentY + height - 1 : contentY + 1
            let target = -1
            // A day's header between rows belongs to no row: look past it.
            for (let d = 0; d < 40 && target < 0; d += 4) target = indexAt(width / 2, down ? edge - d : edge + d)
            if (target < 0) target = down ? count - 1 : firstRow
            const shown = itemAtIndex(target)
            if (shown && target !== row && (down ? shown.y + shown.height > contentY + height + 0.5 : shown.y < contentY - 0.5))
                target += down ? -1 : 1
            if (target === row) target = down ? row + 1 : row - 1
            select(Math.max(firstRow, Math.min(count - 1, target)))
        }
        function accepts(event) {
            event.accepted = sidebar.root.renaming === ""
            return event.accepted
        }
        // Up from the top goes back to the search field.
        Keys.onUpPressed: event => {
            if (!accepts(event)) return
            if (current() <= firstRow) search.edit()
            else step(-1)
        }
        Keys.onDownPressed: event => { if (accepts(event)) step(1) }
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Home) { if (accepts(event)) select(firstRow) }
            else if (event.key === Qt.Key_End) { if (accepts(event)) select(count - 1) }
            else if (event.key === Qt.Key_PageDown) { if (accepts(event)) page(true) }
            else if (event.key === Qt.Key_PageUp) { if (accepts(event)) page(false) }
        }

        section.property: "day"
        section.delegate: Item {
            required property string section
            width: ListView.view.width
            height: section === "" ? 0 : 30
            Text {
                visible: parent.section !== ""
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 4
                text: sidebar.list.today, sidebar.list.dayTitle(parent.section)
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: Palette.dimWhite
            }
        }

        delegate: Item {
            id: row
            required property int index
            required property string kind
            required property string rowId
            required property string icon
            required property string title
            required property int badge
            required property bool live
            required property string elapsed
            required property string summary
            required property string timeText
            required property bool isEmpty
            required property var speakers
            objectName: "row:" + rowId

            width: ListView.view.width
            height: kind === "entry" ? 30 : callColumn.implicitHeight + 6 + 8
            opacity: kind === "call" && isEmpty ? 0.45 : 1

            // The selected row; in the accent colour while the list holds the keyboard.
            Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: 6
                radius: 6
                color: sidebar.selected !== row.rowId ? "transparent"
                       : rows.activeFocus ? Qt.alpha(Palette.dark.blue, 0.45) : Qt.rgba(1, 1, 1, 0.12)
            }

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onPressed: rows.forceActiveFocus(Qt.MouseFocusReason)
                onClicked: mouse => {
                    if (mouse.button === Qt.RightButton) menu.openFor(row.rowId)
                    else sidebar.root.select(row.rowId)
                }
                onDoubleClicked: mouse => {
                    if (mouse.button === Qt.LeftButton) sidebar.root.primaryAction(row.rowId)
                }
            }

            // A page entry, or the live row while recording.
            Loader {
                active: row.kind === "entry"
                anchors.fill: parent
                sourceComponent: Item {
                    Row {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.leftMargin: 14
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Item {
                            width: 18
                            height: 18
                            anchors.verticalCenter: parent.verticalCenter
                            Icon {
                                visible: !row.live
                                anchors.centerIn: parent
                                name: row.icon
                                size: 16
                                color: "white"
                            }
                            Rectangle {
                                visible: row.live
                                anchors.centerIn: parent
                                width: 9
                                height: 9
                                radius: 4.5
                                color: Palette.dark.alertRed
                            }
                        }
                        Text {
                            id: entryTitle
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.title
                            color: "white"
                            font.pixelSize: 13
                            font.weight: row.live ? Font.DemiBold : Font.Normal
                        }
                    }
                    Text {
                        visible: row.badge > 0 || row.live
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.live ? row.elapsed : row.badge
                        font.family: Kit.digitsFamily
                        color: Palette.dimWhite
                        font.pixelSize: 13
                    }
                }
            }

            // A call: its title (a field while renamed), the summary line, the time and length.
            Column {
                id: callColumn
                visible: row.kind === "call"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                CallTitle {
                    width: parent.width
                    model: sidebar.controller.model
                    call: ({ id: row.rowId, title: row.title })
                    renaming: sidebar.root.renaming
                    onFinished: sidebar.root.renaming = ""
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
                Text {
                    visible: row.summary !== ""
                    width: parent.width
                    text: Kit.oneLine(row.summary)
                    textFormat: Text.PlainText
                    color: Palette.dimWhite
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 11
                }
                Row {
                    spacing: 6
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.timeText
                        color: Palette.dimWhite
                        font.pixelSize: 11
                    }
                    SpeakerDots {
                        visible: !row.isEmpty
                        anchors.verticalCenter: parent.verticalCenter
                        speakers: row.speakers
                        size: 16
                    }
                }
            }

            // The preview on a resting pointer; off while a title is edited.
            Loader {
                active: row.kind === "call"
                anchors.fill: parent
                sourceComponent: CallPreview {
                    call: ({ id: row.rowId, title: row.title, summary: row.summary, speakers: row.speakers, isEmpty: row.isEmpty })
                    edge: "trailing"
                    enabled: sidebar.root.previewsEnabled
                }
            }
        }
    }

    Menu {
        id: menu
        objectName: "rowMenu"
        property string target
        property var items: []
        function openFor(id) {
            items = sidebar.root.menuFor([id])
            if (items.length === 0) return
            target = id
            popup()
        }
        MenuItem {
            objectName: "renameItem"
            text: "Переименовать"
            onTriggered: sidebar.root.renameFromMenu(menu.target)
        }
        MenuSeparator {
            visible: menu.items.length > 1
            height: visible ? implicitHeight : 0
        }
        MenuItem {
            objectName: "deleteItem"
            visible: menu.items.length > 2
            height: visible ? implicitHeight : 0
            text: menu.items.length > 2 ? menu.items[2].text : ""
            icon.source: "image://icon/delete-2?#ffffff"
            icon.width: 15
            icon.height: 15
            onTriggered: sidebar.root.deleteFromMenu(menu.target)
        }
    }
}
