import QtQuick
import QtQuick.Controls

// A small bordered push button of a form.
Button {
    font.pixelSize: 12
    padding: 4
    leftPadding: 10
    rightPadding: 10
    focusPolicy: Qt.NoFocus
}
