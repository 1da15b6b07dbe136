import Zelmor.Kit
import QtQuick
import QtQuick.Controls.Basic as B

// The island's tool tip: a small dark capsule.
B.ToolTip {
    id: tip
    delay: 600
    padding: 7
    leftPadding: 10
    rightPadding: 10
    background: RoundedShape {
        topRadius: 8
        bottomRadius: 8
        fillColor: Qt.rgba(0.13, 0.13, 0.15, 0.96)
        strokeWidth: 1
        strokeColor: Qt.rgba(1, 1, 1, 0.14)
    }
    contentItem: Text {
        text: tip.text
        color: "white"
        font.pixelSize: 12
    }
}
