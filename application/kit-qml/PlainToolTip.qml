import QtQuick
import QtQuick.Controls

// A tool tip whose text is shown as written: the style's own reads markup in it, and its texts
// here are names and titles from calls. Such a text may be of any length: the tip keeps to a
// width and a few lines, and what does not fit ends in an ellipsis.
ToolTip {
    id: tip
    width: Math.min(implicitWidth, 420)
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        wrapMode: Text.Wrap
        maximumLineCount: 4
        elide: Text.ElideRight
        color: tip.palette.toolTipText
    }
}
