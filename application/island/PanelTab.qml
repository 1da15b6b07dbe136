import Zelmor.Kit
import QtQuick
import QtQuick.Templates as T

// A tab of the open island: an icon and a title, on a glass capsule when selected.
T.Button {
    id: tab
    property string iconName
    property bool selected: false

    focusPolicy: Qt.NoFocus
    implicitHeight: 30
    implicitWidth: row.implicitWidth + 24

    background: GlassSurface {
        visible: tab.selected
        capsule: true
        fillOpacity: 0.12
    }
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            readonly property color tint: Qt.rgba(1, 1, 1, tab.selected ? 1 : 0.55)
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: tab.iconName
                size: 15
                color: row.tint
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: tab.text
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: row.tint
            }
        }
    }
}
