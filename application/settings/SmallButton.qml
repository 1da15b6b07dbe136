import QtQuick
import QtQuick.Controls
import Zelmor.Kit

// A small push button of a form: a rounded, faintly filled plate; red text when it destroys.
KeyButton {
    id: button
    property bool destructive: false
    font.pixelSize: 12
    padding: 5
    leftPadding: 11
    rightPadding: 11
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
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }
}
