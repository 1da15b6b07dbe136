import Zelmor.Kit
import Zelmor.Rows
import QtQuick

// A call's title; while the list's `renaming` names this call, a field to type a new one.
// Return or leaving the field saves, Escape ends without saving.
Item {
    id: title
    // The application model (its renameById), the call ({id, title}), the list that holds which
    // call is being renamed (its property `renaming`), and the font of title and field alike.
    property QtObject model
    property var call: ({})
    property QtObject list
    property font font
    readonly property bool editing: list !== null && list.renaming !== "" && list.renaming === call.id

    implicitWidth: editing ? Math.max(field.implicitWidth + 12, 160) : label.implicitWidth
    implicitHeight: editing ? field.implicitHeight + 4 : label.implicitHeight

    function commit(save) {
        const what = Rows.commit(list ? list.renaming : "", call.id, save, field.text, call.title)
        if (what === "ignore")
            return
        list.renaming = ""
        if (what === "rename")
            model.renameById(call.id, field.text)
    }

    Text {
        id: label
        visible: !title.editing
        width: title.width
        text: title.call.title || ""
        font: title.font
        color: "white"
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    RoundedShape {
        visible: title.editing
        anchors.fill: parent
        topRadius: 6
        bottomRadius: 6
        fillColor: Qt.rgba(0, 0, 0, 0.35)
    }
    PlainField {
        id: field
        visible: title.editing
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        placeholder: "Название"
        font: title.font
        Keys.onReturnPressed: title.commit(true)
        Keys.onEnterPressed: title.commit(true)
        Keys.onEscapePressed: title.commit(false)
        onActiveFocusChanged: if (!activeFocus) title.commit(true)
    }
    onEditingChanged: {
        if (!editing)
            return
        field.text = call.title
        Kit.takeFocus(field)
        field.forceActiveFocus()
        field.selectAll()
    }
}
