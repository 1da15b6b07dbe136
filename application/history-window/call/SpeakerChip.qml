import Zelmor.Kit
import Zelmor.Call
import QtQuick
import QtQuick.Controls

// One speaker of the call: a dot of their colour and their name, or the name field while it is
// renamed; the edit menu; dragged onto another chip of the same page it merges into it.
Item {
    id: chip
    required property string label
    required property CallPage page
    required property color color
    required property SpeakerMenu menu
    readonly property bool editing: page.renaming === label
    readonly property bool mine: label === "Я"
    readonly property string guess: page.guessNames[label] ?? ""
    // The widest the chip may be; a long name is elided to fit, whole in its tooltip.
    property real maximumWidth: Infinity
    // What the name and the guess may take beside the padding, the dot and the edit button.
    readonly property real textRoom: maximumWidth - 24 - 8 - 7 - (mine ? 0 : 18 + 7) - (guess !== "" ? 7 : 0)
    // Only chips of this page take part in its drags.
    readonly property string dragKey: "speaker:" + page.callId

    objectName: "chip:" + label
    implicitWidth: row.implicitWidth + 24
    implicitHeight: 30

    // The edit button that opened the name field holds the keyboard again once the field closes
    // by its keys, when the keyboard had opened it.
    property bool byKeyboard: false
    property bool closedByKeys: false
    onEditingChanged: {
        if (editing || !closedByKeys) return
        closedByKeys = false
        if (byKeyboard) Qt.callLater(chip.giveBackKeyboard)
    }
    function giveBackKeyboard() {
        if (!chip.editing && editButton.visible) editButton.forceActiveFocus(Qt.TabFocusReason)
    }

    RoundedShape {
        anchors.fill: parent
        topRadius: height / 2
        bottomRadius: height / 2
        fillColor: Qt.rgba(1, 1, 1, chip.page.dropTarget === chip.label ? 0.25 : 0.08)
    }

    Row {
        id: row
        x: 12
        height: parent.height
        spacing: 7
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: chip.color
        }
        Loader {
            active: chip.editing
            visible: active
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: PlainField {
                objectName: "nameField"
                width: 190
                height: 22
                text: chip.page.newName
                placeholder: "Как зовут " + Kit.speakerDisplayName(chip.label) + "?"
                font.pixelSize: 13
                font.weight: Font.Medium
                onTextChanged: chip.page.newName = text
                Component.onCompleted: forceActiveFocus()
                Keys.onReturnPressed: {
                    chip.closedByKeys = true
                    chip.page.commitRename(chip.label, text)
                }
                Keys.onEnterPressed: {
                    chip.closedByKeys = true
                    chip.page.commitRename(chip.label, text)
                }
                Keys.onEscapePressed: {
                    chip.closedByKeys = true
                    chip.page.cancelRename()
                }
                // A window that loses activation takes the focus too: only a move of the focus
                // inside the active window commits.
                onActiveFocusChanged: {
                    if (!activeFocus && Window.active && chip.page.renaming === chip.label)
                        chip.page.commitRename(chip.label, text)
                }
            }
        }
        Text {
            id: name
            objectName: "chipName"
            visible: !chip.editing
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, guessText.visible ? Math.max(chip.textRoom - guessText.implicitWidth, chip.textRoom / 2)
                                                             : chip.textRoom)
            text: Kit.speakerDisplayName(chip.label)
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            font.weight: Font.Medium
            color: "white"
            HoverHandler {
                id: nameHover
            }
            PlainToolTip {
                visible: nameHover.hovered && parent.truncated
                text: parent.text
            }
        }
        Text {
            id: guessText
            visible: !chip.editing && chip.guess !== ""
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, chip.textRoom - name.width)
            text: "возможно, " + chip.guess
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            font.weight: Font.Medium
            color: Palette.dark.purple
            HoverHandler {
                id: guessHover
            }
            PlainToolTip {
                visible: guessHover.hovered && parent.truncated
                text: parent.text
            }
        }
        KeyButton {
            id: editButton
            objectName: "editButton"
            visible: !chip.editing && !chip.mine
            enabled: chip.page.editable
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 18
            implicitHeight: 28
            markRadius: 4
            opacity: enabled ? 1 : 0.4
            ToolTip.visible: hovered
            ToolTip.text: "Переименовать или объединить"
            contentItem: Item {
                Icon {
                    anchors.centerIn: parent
                    name: "edit-2"
                    size: 12
                    color: Palette.dimWhite
                }
            }
            onClicked: {
                chip.byKeyboard = visualFocus
                chip.menu.openFor(chip.label, this)
            }
        }
    }

    // The context menu: the same items.
    TapHandler {
        acceptedButtons: Qt.RightButton
        enabled: !chip.mine && chip.page.editable && !chip.editing
        onTapped: chip.menu.openFor(chip.label, chip)
    }

    // What moves under the pointer while the chip is dragged.
    Item {
        id: carried
        objectName: "carried"
        property string label: chip.label
        width: chip.width
        height: chip.height
        visible: drag.active
        opacity: 0.7
        Drag.active: drag.active
        Drag.keys: [chip.dragKey]
        Drag.hotSpot.x: width / 2
        Drag.hotSpot.y: height / 2
        RoundedShape {
            anchors.fill: parent
            topRadius: height / 2
            bottomRadius: height / 2
            fillColor: Qt.rgba(1, 1, 1, 0.18)
        }
        Text {
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 24)
            elide: Text.ElideRight
            text: Kit.speakerDisplayName(chip.label)
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.Medium
            color: "white"
        }
    }
    DragHandler {
        id: drag
        target: carried
        enabled: chip.page.editable && !chip.editing
        onActiveChanged: {
            if (active) return
            carried.Drag.drop()
            carried.x = 0
            carried.y = 0
        }
    }
    DropArea {
        anchors.fill: parent
        keys: [chip.dragKey]
        onEntered: drag => chip.page.setDropTarget(true, chip.label)
        onExited: chip.page.setDropTarget(false, chip.label)
        onDropped: drop => {
            chip.page.setDropTarget(false, chip.label)
            const label = drop.source ? drop.source.label : undefined
            if (label !== undefined && chip.page.dropSpeaker([label], chip.label)) drop.accept()
            else drop.accepted = false
        }
    }
}
