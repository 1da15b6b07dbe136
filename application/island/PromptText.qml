import Zelmor.Kit
import QtQuick

// The text block that opens every prompt: a purple caption, a bold headline and, when there is
// one, a dim line below.
Column {
    id: block
    property string icon
    property string caption
    property string headline
    property string line
    spacing: 6

    Caption {
        icon: block.icon
        text: block.caption
        color: Palette.dark.purple
    }
    Text {
        width: parent.width
        text: block.headline
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 20
        font.bold: true
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
    Text {
        visible: text !== ""
        width: parent.width
        text: block.line
        textFormat: Text.PlainText
        color: Palette.dimWhite
        font.pixelSize: 13
        wrapMode: Text.Wrap
    }
}
