import Zelmor.Kit
import QtQuick

// A template icon from the bundle, drawn in one colour, fitted into a square.
Item {
    id: icon
    property string name
    property real size: 16
    property color color: "white"

    implicitWidth: size
    implicitHeight: size

    Image {
        anchors.centerIn: parent
        width: icon.size
        height: icon.size
        source: icon.name === "" ? "" : "image://icon/" + icon.name + "?" + icon.color
        sourceSize: Qt.size(Math.ceil(icon.size * Screen.devicePixelRatio), Math.ceil(icon.size * Screen.devicePixelRatio))
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
}
