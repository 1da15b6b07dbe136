import Zelmor.Kit
import QtQuick

// A speaker's round badge: the initial (or "?" for a voice without a name) in the speaker's
// colour on a faint disc of it.
Item {
    id: avatar
    property string name
    property color color: "white"
    property real size: 24

    implicitWidth: size
    implicitHeight: size

    RoundedShape {
        anchors.fill: parent
        topRadius: avatar.size / 2
        bottomRadius: avatar.size / 2
        fillColor: Qt.rgba(avatar.color.r, avatar.color.g, avatar.color.b, 0.22)
    }
    Text {
        anchors.centerIn: parent
        text: Kit.avatarText(avatar.name)
        textFormat: Text.PlainText
        font.pixelSize: avatar.size * 0.43
        font.weight: Font.DemiBold
        color: avatar.color
    }
}
