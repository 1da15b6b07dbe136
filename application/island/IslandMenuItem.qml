import Zelmor.Kit
import QtQuick
import QtQuick.Controls.Basic as B

// An item of the island's menus.
B.MenuItem {
    id: item
    implicitHeight: 28
    leftPadding: 10
    rightPadding: 10
    contentItem: Text {
        text: item.text
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
    }
    background: RoundedShape {
        topRadius: 6
        bottomRadius: 6
        fillColor: item.highlighted ? Qt.rgba(1, 1, 1, 0.14) : "transparent"
    }
}
