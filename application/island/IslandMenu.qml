import Zelmor.Kit
import QtQuick
import QtQuick.Controls.Basic as B

// A dark menu of the island.
B.Menu {
    id: menu
    padding: 5
    background: RoundedShape {
        implicitWidth: 180
        topRadius: 10
        bottomRadius: 10
        fillColor: Qt.rgba(0.13, 0.13, 0.15, 0.98)
        strokeWidth: 1
        strokeColor: Qt.rgba(1, 1, 1, 0.14)
    }
    delegate: IslandMenuItem {}
}
