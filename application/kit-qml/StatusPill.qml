import Zelmor.Kit
import QtQuick

// A call's processing state as a small coloured capsule.
Item {
    id: pill
    // {kind, percent, message}, as the model gives it.
    property var status: ({})
    readonly property bool dark: Palette.systemDark || Palette.darkWindow(Window.window)
    readonly property color color: Palette.form(dark)[Kit.statusColor(status)]

    implicitWidth: label.implicitWidth + 18
    implicitHeight: 22

    RoundedShape {
        anchors.fill: parent
        topRadius: height / 2
        bottomRadius: height / 2
        fillColor: Qt.rgba(pill.color.r, pill.color.g, pill.color.b, 0.18)
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: Kit.statusText(pill.status)
        font.family: Kit.digitsFamily
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: pill.color
    }
}
