import QtQuick
import QtQuick.Controls
import Zelmor.Kit

// An on/off switch of a form: a rounded track with a sliding knob, the accent colour when on.
// Tab reaches it with the focus mark; Space or Return turns it.
Switch {
    id: control
    focusPolicy: Qt.TabFocus
    Keys.onReturnPressed: event => turnByKey(event)
    Keys.onEnterPressed: event => turnByKey(event)
    function turnByKey(event) {
        event.accepted = true
        if (event.isAutoRepeat) return
        toggle()
        toggled()
    }
    FocusRing {
        controlRadius: control.height / 2
    }
    padding: 0
    implicitWidth: 34
    implicitHeight: 20
    indicator: Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: control.checked ? Palette.dark.blue : Qt.rgba(1, 1, 1, 0.16)
        opacity: control.enabled ? 1 : 0.4
        Behavior on color { ColorAnimation { duration: 120 } }
        Rectangle {
            width: parent.height - 4
            height: width
            radius: width / 2
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: "white"
            Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
        }
    }
    contentItem: Item {}
}
