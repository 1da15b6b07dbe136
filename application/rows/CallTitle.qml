import Zelmor.Kit
import Zelmor.Rows
import Zelmor.Core
import QtQuick
import QtQuick.Controls

// A call's title; while the list's `renaming` names this call, a field to type a new one.
// Return, Tab, a click elsewhere or leaving the field saves, Escape ends without saving. A title
// that cannot be saved (too long, or refused for the call) is never cut: a note under the field
// says why, Return and Tab keep the field, a click elsewhere ends it without saving. The field
// exists only while the title is edited: a list has many rows.
Item {
    id: title
    // The application model (its renameById), the call ({id, title}), the id of the call its list
    // renames ("" for none), and the font of title and field alike. The list hears `finished`
    // when the edit ends, and renames nothing more.
    required property AppModel model
    required property var call
    required property string renaming
    property font font
    signal finished()
    readonly property bool editing: renaming !== "" && renaming === call.id

    implicitWidth: editing && edit.item ? Math.max(edit.item.implicitWidth + 12, 160) : label.implicitWidth
    implicitHeight: editing && edit.item ? edit.item.implicitHeight + 4 : label.implicitHeight

    // The refusal of the last save, until the text changes.
    property string refusal: ""
    // `leaving`: the edit ends whether the title can be saved or not.
    function commit(save, text, leaving) {
        const what = Rows.commit(renaming, call.id, save, text, call.title)
        if (what === "ignore")
            return
        if (what === "rename") {
            const refused = Rows.titleProblem(text) || model.renameById(call.id, text)
            if (refused !== "" && !leaving) {
                refusal = refused
                return
            }
        }
        refusal = ""
        finished()
    }

    Text {
        id: label
        objectName: "titleLabel"
        visible: !title.editing
        width: title.width
        text: Kit.oneLine(title.call.title || "")
        textFormat: Text.PlainText
        font: title.font
        color: "white"
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    // Each time it comes up it holds the current title, selected, with the keyboard.
    Loader {
        id: edit
        active: title.editing
        anchors.fill: parent
        sourceComponent: Item {
            implicitWidth: field.implicitWidth
            implicitHeight: field.implicitHeight
            RoundedShape {
                anchors.fill: parent
                topRadius: 6
                bottomRadius: 6
                fillColor: Qt.rgba(0, 0, 0, 0.35)
            }
            PlainField {
                id: field
                objectName: "titleField"
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: 6
                anchors.topMargin: 2
                anchors.bottomMargin: 2
                placeholder: "Название"
                font: title.font
                Component.onCompleted: {
                    text = title.call.title
                    Kit.takeFocus(field)
                    forceActiveFocus()
                    selectAll()
                }
                Keys.onReturnPressed: title.commit(true, text)
                Keys.onEnterPressed: title.commit(true, text)
                Keys.onEscapePressed: title.commit(false, text)
                Keys.onTabPressed: title.commit(true, text)
                Keys.onBacktabPressed: title.commit(true, text)
                // A window that loses activation takes the focus from its field: only a focus
                // moved inside the active window ends the edit.
                onActiveFocusChanged: if (!activeFocus && Window.active) title.commit(true, text, true)
                onTextChanged: title.refusal = ""
                readonly property string problem: Rows.titleProblem(text) || title.refusal
                ToolTip {
                    id: note
                    visible: field.problem !== ""
                    y: field.height + 6
                    contentItem: Text {
                        objectName: "titleProblem"
                        text: field.problem
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: note.font
                        color: note.palette.toolTipText
                    }
                }
            }
            // Rows and pages take no focus, so a click on them would leave the field its focus: a
            // click anywhere else in the window ends the edit. It only watches; the click still
            // reaches what is under it, and finds the edit still going (a list may ignore clicks
            // on its rows while a title is edited).
            Item {
                parent: field.Window.window ? field.Window.window.contentItem : null
                anchors.fill: parent
                z: 1000000
                PointHandler {
                    property bool outside: false
                    acceptedButtons: Qt.AllButtons
                    onActiveChanged: {
                        if (active)
                            outside = !field.contains(field.mapFromItem(null, point.scenePosition.x, point.scenePosition.y))
                        else if (outside)
                            Qt.callLater(title.commit, true, field.text, true)
                    }
                }
            }
        }
    }
}
