import Zelmor.Kit
import QtQuick

// The glass look of the island's controls, placed behind them: the shape filled with white at
// `fillOpacity` and a one-point rim inside its outline, light at the top, faint in the middle.
// Other windows cannot be seen through blurred here, so the fill and the rim are all of it.
RoundedShape {
    property real fillOpacity: 0.12
    property real radius: 0
    // A capsule: the radius follows the height.
    property bool capsule: false

    topRadius: capsule ? height / 2 : radius
    bottomRadius: topRadius
    fillColor: Qt.rgba(1, 1, 1, fillOpacity)
    strokeWidth: 1
    strokeStops: [Qt.rgba(1, 1, 1, 0.45), Qt.rgba(1, 1, 1, 0.08), Qt.rgba(1, 1, 1, 0.22)]
}
