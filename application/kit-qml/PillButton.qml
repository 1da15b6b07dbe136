import Zelmor.Kit
import QtQuick

// A capsule button for plain surfaces: primary is black on white, secondary white on a faint
// capsule. It has no disabled look of its own.
KeyButton {
    id: button
    property string kind: "secondary"

    markRadius: height / 2
    implicitHeight: 34
    implicitWidth: label.implicitWidth + 32
    opacity: pressed ? 0.7 : 1

    background: RoundedShape {
        topRadius: height / 2
        bottomRadius: height / 2
        fillColor: button.kind === "primary" ? "white" : Qt.rgba(1, 1, 1, 0.14)
    }
    contentItem: Text {
        id: label
        text: button.text
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: button.kind === "primary" ? "black" : "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
