import Zelmor.Kit
import Zelmor.Island
import QtQuick
import QtQuick.Layouts

// The closed island: while recording who speaks and the running time; otherwise, on a screen
// without a camera housing, the microphone and the product's name. A tap opens the record panel.
Item {
    id: compact
    required property IslandView view
    readonly property bool notch: view.hasNotch

    TapHandler { onTapped: compact.view.tapClosed() }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: compact.notch ? 10 : 14
        anchors.rightMargin: compact.notch ? 10 : 14
        spacing: 0
        visible: compact.view.recording
        Text {
            Layout.maximumWidth: compact.notch ? 66 : Number.POSITIVE_INFINITY
            Layout.fillWidth: false
            text: compact.view.compactText
            textFormat: Text.PlainText
            color: compact.view.compactColor
            font.pixelSize: 12
            font.weight: Font.DemiBold
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 9
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "clock"
            text: compact.view.clock
            font.family: Kit.digitsFamily
            color: Qt.rgba(1, 1, 1, 0.85)
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
    }
    Row {
        anchors.centerIn: parent
        visible: !compact.view.recording && !compact.notch
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "mic-ai"
            size: 13
            color: Palette.faintWhite
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 6
            text: "Zelmor"
            color: Palette.faintWhite
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
    }
}
