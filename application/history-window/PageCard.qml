import QtQuick

// The record page's card: a column on a rounded, faintly lit rectangle.
Rectangle {
    default property alias content: column.data
    property color fill: Qt.rgba(1, 1, 1, 0.06)
    implicitHeight: column.implicitHeight + 40
    radius: 24
    color: fill
    Column {
        id: column
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 16
    }
}
