import Zelmor.Kit
import QtQuick

// The keyboard's mark on a control: a ring just outside it while the control holds the keyboard
// that Tab brought (a click gives no mark). The page around it scrolls it into view.
Rectangle {
    id: ring
    // The control it marks (its parent by default) and the corner radius of the control's shape.
    property Item control: parent
    property real controlRadius: 6
    // Whether the mark shows; a control of the kit shows it with its visual focus.
    property bool shown: control !== null && control.visualFocus === true
    readonly property real gap: 3

    x: control === parent ? -gap : control.x - gap
    y: control === parent ? -gap : control.y - gap
    width: control.width + 2 * gap
    height: control.height + 2 * gap
    radius: controlRadius + gap
    visible: shown
    color: "transparent"
    border.width: 2
    border.color: Palette.dark.blue
    z: 100
    onShownChanged: if (shown) Kit.reveal(control)

    // A control that hides or turns off lets the keyboard go (it would keep it, unseen), so that
    // the window hands it on.
    readonly property bool usable: control !== null && control.visible && control.enabled
    onUsableChanged: if (!usable && control && control.activeFocus) control.focus = false
}
