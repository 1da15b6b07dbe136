import Zelmor.Kit
import QtQuick

// A text field without a frame of its own, with a placeholder while it is empty. A press takes
// the keyboard for its window (the island takes focus only this way); Tab reaches it too.
TextInput {
    id: input
    property string placeholder
    property color placeholderColor: Palette.faintWhite

    activeFocusOnTab: true
    color: "white"
    selectionColor: Qt.rgba(1, 1, 1, 0.3)
    selectByMouse: true
    clip: true
    verticalAlignment: TextInput.AlignVCenter

    Text {
        anchors.fill: parent
        visible: input.text === "" && input.preeditText === ""
        text: input.placeholder
        font: input.font
        color: input.placeholderColor
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    PointHandler {
        onActiveChanged: if (active) Kit.takeFocus(input)
    }
}
