import Zelmor.Kit
import QtQuick

// The coloured icon-and-text line that opens every panel.
Row {
    id: caption
    property string icon
    property string text
    property color color: "white"

    spacing: 6
    Icon {
        anchors.verticalCenter: parent.verticalCenter
        name: caption.icon
        size: 14
        color: caption.color
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: caption.text
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: caption.color
    }
}
