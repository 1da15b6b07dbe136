import QtQuick

// One row of a section: its items side by side, centred vertically, with room above and below.
Item {
    id: row
    default property alias content: items.data
    property real spacing: 10
    width: parent ? parent.width : 0
    implicitHeight: items.implicitHeight + 16
    Row {
        id: items
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        spacing: row.spacing
    }
}
