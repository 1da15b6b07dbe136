import QtQuick
import QtQuick.Controls

// A small determinate progress bar for dark pages: a faint track and a white fill.
ProgressBar {
    id: bar
    implicitHeight: 4
    background: Rectangle {
        implicitHeight: 4
        radius: 2
        color: Qt.rgba(1, 1, 1, 0.15)
    }
    contentItem: Item {
        Rectangle {
            width: bar.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: Qt.rgba(1, 1, 1, 0.85)
        }
    }
}
