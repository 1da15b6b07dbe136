import QtQuick
import QtQuick.Controls
import Zelmor.Kit

// A small push button of a form: a rounded, faintly filled plate; red text when it destroys.
Button {
    id: button
    property bool destructive: false
    font.pixelSize: 12
    padding: 5
    leftPadding: 11
    rightPadding: 11
    focusPolicy: Qt.NoFocus
    contentItem: Text {
        text: button.text
        font: button.font
        color: button.destructive ? Palette.dark.red : "white"
        opacity: button.enabled ? 1 : 0.4
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitHeight: 24
        radius: 6
        color: Qt.rgba(1, 1, 1, button.down ? 0.2 : button.hovered ? 0.14 : 0.09)
        // A button that holds the keyboard (in a dialog) shows it with a ring.
        border.width: button.activeFocus ? 2 : 1
        border.color: button.activeFocus ? Palette.dark.blue : Qt.rgba(1, 1, 1, 0.08)
    }
}
