import Zelmor.Kit
import QtQuick

// The surface under the island: solid black while closed; open, a dark translucent card with a
// light rim (other windows cannot be blurred behind it), black behind a camera housing.
Item {
    id: background
    property real topRadius: 0
    property real bottomRadius: 0
    property bool expanded: false
    property real notchHeight: 0

    RoundedShape {
        anchors.fill: parent
        visible: !background.expanded
        topRadius: background.topRadius
        bottomRadius: background.bottomRadius
        fillColor: "black"
    }
    RoundedShape {
        anchors.fill: parent
        visible: background.expanded
        topRadius: background.topRadius
        bottomRadius: background.bottomRadius
        fillColor: Qt.rgba(0.086, 0.086, 0.102, 0.9)
        strokeWidth: 1
        strokeStops: [Qt.rgba(1, 1, 1, 0.2), Qt.rgba(1, 1, 1, 0.05), Qt.rgba(1, 1, 1, 0.12)]
    }
    Column {
        visible: background.expanded && background.notchHeight > 0
        width: parent.width
        clip: true
        Rectangle { width: parent.width; height: background.notchHeight; color: "black" }
        Rectangle {
            width: parent.width
            height: 28
            gradient: Gradient {
                GradientStop { position: 0; color: "black" }
                GradientStop { position: 1; color: "transparent" }
            }
        }
    }
}
