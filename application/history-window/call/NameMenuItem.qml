import QtQuick
import QtQuick.Controls

// A menu item that names a speaker or a person: the name shows as written, never as markup, in
// the look of the style's own items.
MenuItem {
    id: item
    contentItem: Text {
        text: item.text
        textFormat: Text.PlainText
        font: item.font
        color: item.down || item.highlighted ? item.palette.highlightedText : item.palette.text
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}
