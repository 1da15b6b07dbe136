import Zelmor.Kit
import QtQuick

// The search box of a call list: what is typed goes to `text` at every keystroke. It wears the
// focus mark while it takes the typing.
Item {
    id: field
    property alias text: input.text
    readonly property alias editing: input.activeFocus
    function edit() { input.forceActiveFocus() }

    implicitWidth: 200
    implicitHeight: 34

    GlassSurface {
        anchors.fill: parent
        radius: 11
        fillOpacity: 0.08
    }
    FocusRing {
        controlRadius: 11
        shown: input.activeFocus
    }
    Row {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "search"
            size: 14
            color: Palette.dimWhite
        }
        PlainField {
            id: input
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 22
            height: parent.height
            placeholder: "Поиск по звонкам"
            font.pixelSize: 13
        }
    }
}
