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
        text: Kit.clockText(bar.player.time) + " / " + Kit.clockText(bar.player.duration)
        font.family: Kit.digitsFamily
        font.pixelSize: 12
        font.weight: Font.Medium
        color: Palette.dimWhite
    }
}
