import Zelmor.Kit
import Zelmor.Rows
import QtQuick

// Who spoke in a call: the first three speakers as overlapping initials, then "+N".
Row {
    id: dots
    property var speakers: []
    property real size: 16
    readonly property bool dark: Palette.systemDark || Palette.darkWindow(Window.window)

    spacing: -0.28 * size
    Accessible.role: Accessible.StaticText
    Accessible.name: Rows.participants(speakers)

    Repeater {
        model: Rows.dots(dots.speakers, dots.dark)
        Item {
            width: dots.size
            height: dots.size
            RoundedShape {
                anchors.fill: parent
                topRadius: dots.size / 2
                bottomRadius: dots.size / 2
                fillColor: modelData.color
                strokeWidth: 0.5
                strokeColor: Qt.rgba(1, 1, 1, 0.35)
            }
            Text {
                anchors.centerIn: parent
                text: modelData.letter
                color: "white"
                font.pixelSize: dots.size * 0.55
                font.bold: true
            }
        }
    }
    Text {
        visible: text !== ""
        anchors.verticalCenter: parent.verticalCenter
        leftPadding: 0.28 * dots.size + 4
        text: Rows.overflow(dots.speakers)
        font.pixelSize: dots.size * 0.62
        font.weight: Font.DemiBold
        color: Palette.dimWhite
    }
}
