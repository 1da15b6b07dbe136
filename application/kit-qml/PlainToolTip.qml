import QtQuick
import QtQuick.Controls

// A tool tip whose text is shown as written: the style's own reads markup in it, and its texts
// here are names and titles from calls.
ToolTip {
    id: tip
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        wrapMode: Text.Wrap
        color: tip.palette.toolTipText
    }
}
