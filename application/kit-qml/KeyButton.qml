import Zelmor.Kit
import QtQuick
import QtQuick.Templates as T

// A button the keyboard reaches: Tab brings the keyboard to it and draws the focus mark, Space
// or Return presses it. A click leaves the keyboard where it was.
T.Button {
    id: button
    // The corner radius of the button's shape, for its mark.
    property real markRadius: 6

    focusPolicy: Qt.TabFocus
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding)
    Keys.onReturnPressed: event => pressByKey(event)
    Keys.onEnterPressed: event => pressByKey(event)
    function pressByKey(event) {
        event.accepted = true
        if (!event.isAutoRepeat) button.clicked()
    }

    FocusRing {
        controlRadius: button.markRadius
    }
}
