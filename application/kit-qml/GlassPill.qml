import Zelmor.Kit
import QtQuick

// A capsule button for the dark island and other glass surfaces. The label may be replaced by
// any content (an icon and a text).
KeyButton {
    id: button
    property string kind: "secondary"
    property Component label: Text {
        text: button.text
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: button.kind === "primary" ? "black" : "white"
    }

    markRadius: height / 2
    implicitHeight: 34
    implicitWidth: content.implicitWidth + 32
    opacity: enabled ? (pressed ? 0.7 : 1) : 0.45

    background: GlassSurface {
        capsule: true
        fillOpacity: button.kind === "primary" ? 0.88 : 0.12
    }
    contentItem: Item {
        implicitWidth: content.implicitWidth
        implicitHeight: content.implicitHeight
        Loader {
            id: content
            anchors.centerIn: parent
            sourceComponent: button.label
        }
    }
}
