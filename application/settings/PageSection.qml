import QtQuick
import Zelmor.Kit

// A grouped form's section: a header line, rows on a faintly lit card, a footer line.
Column {
    id: section
    property string header
    property string footer
    default property alias rows: card.data
    property alias headerItems: headerRow.data
    spacing: 8
    Item {
        width: section.width
        height: Math.max(headerText.implicitHeight, headerRow.implicitHeight)
        visible: section.header !== ""
        Text {
            id: headerText
            anchors.verticalCenter: parent.verticalCenter
            text: section.header
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Palette.dimWhite
        }
        Row {
            id: headerRow
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    Rectangle {
        width: section.width
        height: card.implicitHeight + 16
        radius: 10
        color: Qt.rgba(1, 1, 1, 0.05)
        Column {
            id: card
            x: 14
            y: 8
            width: parent.width - 28
            spacing: 0
        }
    }
    Text {
        width: section.width
        visible: section.footer !== ""
        text: section.footer
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: Palette.dimWhite
    }
}
