import Zelmor.Kit
import Zelmor.Call
import QtQuick

// The playback strip: play and pause, the timeline with a bar per turn in its speaker's colour
// and the playhead, and the time. A press or a drag on the timeline moves the player.
Rectangle {
    id: bar
    required property CallPage page
    required property var colors
    readonly property CallPlayer player: page.player

    objectName: "playerBar"
    implicitHeight: 56
    radius: 16
    color: Qt.rgba(1, 1, 1, 0.06)

    function seekByKey(event) {
        if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier | Qt.ShiftModifier)) return
        const step = 5
        const t = bar.player.time, end = bar.player.duration
        if (event.key === Qt.Key_Left) bar.page.seek(Math.max(0, t - step))
        else if (event.key === Qt.Key_Right) bar.page.seek(Math.min(end, t + step))
        else if (event.key === Qt.Key_Home) bar.page.seek(0)
        else if (event.key === Qt.Key_End) bar.page.seek(end)
        else return
        event.accepted = true
    }

    KeyButton {
        id: play
        objectName: "playButton"
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 36
        implicitHeight: 36
        markRadius: 18
        enabled: bar.player.duration > 0
        opacity: enabled ? (pressed ? 0.7 : 1) : 0.4
        background: Rectangle {
            radius: 18
            color: "white"
        }
        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                name: bar.player.playing ? "pause" : "play"
                size: 16
                color: "black"
            }
        }
        onClicked: bar.player.toggle()
        Keys.onPressed: event => { if (enabled) bar.seekByKey(event) }
    }

    Item {
        id: timeline
        objectName: "timeline"
        anchors.left: play.right
        anchors.leftMargin: 14
        anchors.right: time.left
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        height: 24
        // Tab brings the keyboard here (a press leaves it where it was), and then the mark.
        activeFocusOnTab: bar.player.duration > 0
        readonly property bool visualFocus: activeFocus
        Accessible.role: Accessible.Slider
        Accessible.name: "Позиция"
        Keys.onPressed: event => bar.seekByKey(event)

        FocusRing {
            controlRadius: 6
        }

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 6
            radius: 3
            color: Qt.rgba(1, 1, 1, 0.1)
        }
        TimelineBars {
            anchors.fill: parent
            page: bar.page
            colors: bar.colors
            fallback: Palette.dark.gray
        }
        Rectangle {
            objectName: "playhead"
            anchors.verticalCenter: parent.verticalCenter
            // On whole device pixels: a time that does not move it by one draws no frame.
            x: bar.page.playheadAt(timeline.width, bar.player.time, bar.player.duration, Screen.devicePixelRatio)
            width: 3
            height: 20
            radius: 1.5
            color: "white"
        }
        MouseArea {
            anchors.fill: parent
            preventStealing: true
            onPressed: mouse => bar.page.seek(bar.page.timelineTime(mouse.x, timeline.width))
            onPositionChanged: mouse => bar.page.seek(bar.page.timelineTime(mouse.x, timeline.width))
        }
    }

    Text {
        id: time
        objectName: "timeText"
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        // As wide as the call's length needs, so that the timeline keeps its width when the
        // time passes an hour.
        width: Math.ceil(Math.max(widest.advanceWidth, implicitWidth))
        horizontalAlignment: Text.AlignRight
        text: Kit.clockText(bar.player.time) + " / " + Kit.clockText(bar.player.duration)
        font.family: Kit.digitsFamily
        font.pixelSize: 12
        font.weight: Font.Medium
        color: Palette.dimWhite
        TextMetrics {
            id: widest
            font: time.font
            text: Kit.clockText(bar.player.duration) + " / " + Kit.clockText(bar.player.duration)
        }
    }
}
