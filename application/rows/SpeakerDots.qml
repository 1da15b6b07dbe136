import Zelmor.Kit
import Zelmor.Rows
import QtQuick

// Who spoke in a call: the first three speakers as overlapping initials, then "+N".
Row {
    id: dots
    property var speakers: []
    property real size: 16
    // A row that is not a call (a heading of its list) may hand over nothing at all.
    readonly property var labels: speakers || []
    readonly property bool dark: Palette.systemDark || Palette.darkWindow(Window.window)

    spacing: -0.28 * size
    Accessible.role: Accessible.StaticText
    Accessible.name: Rows.participants(labels)

    Repeater {
        model: Rows.dots(dots.labels, dots.dark)
        Item {
            id: dot
            required property var modelData
            width: dots.size
            height: dots.size
            RoundedShape {
                anchors.fill: parent
                topRadius: dots.size / 2
                bottomRadius: dots.size / 2
                fillColor: dot.modelData.color
                strokeWidth: 0.5
                strokeColor: Qt.rgba(1, 1, 1, 0.35)
            }
            Text {
                anchors.centerIn: parent
                text: dot.modelData.letter
                textFormat: Text.PlainText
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
        text: Rows.overflow(dots.labels)
        font.pixelSize: dots.size * 0.62
        font.weight: Font.DemiBold
        color: Palette.dimWhite
    }
}
