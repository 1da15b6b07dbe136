import Zelmor.Kit
import QtQuick
import QtQuick.Templates as T

// A round icon button of the island on a glass disc, with a tool tip.
T.Button {
    id: button
    property string iconName
    property real iconSize: 16
    property real side: 38
    property real fillOpacity: 0.12
    property color disc: "transparent"
    property color iconColor: "white"
    property string tip

    focusPolicy: Qt.NoFocus
    implicitWidth: side
    implicitHeight: side
    hoverEnabled: true

    GlassToolTip {
        visible: button.tip !== "" && button.hovered
        text: button.tip
    }

    background: Item {
        RoundedShape {
            anchors.fill: parent
            topRadius: width / 2
            bottomRadius: width / 2
            fillColor: button.disc
        }
        GlassSurface {
            anchors.fill: parent
            radius: width / 2
            fillOpacity: button.fillOpacity
        }
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: button.iconName
            size: button.iconSize
            color: button.iconColor
        }
    }
}
