import QtQuick
import QtQuick.Controls
import Zelmor.Kit
import Zelmor.History
import Zelmor.Core
import Zelmor.Rows

// The page for "#record": the model offer, today's meetings, and the record panel with the
// model's notice.
Flickable {
    id: page
    required property TranscriptWindowController controller
    readonly property AppModel model: controller.model

    contentHeight: column.implicitHeight + 24
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.vertical: ScrollBar {}

    Column {
        id: column
        objectName: "recordColumn"
        y: 12
        width: Math.min(680, page.width - 56)
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 16

        ModelOffer {
            objectName: "offerCard"
            width: parent.width
            offer: page.controller.offer
        }

        PageCard {
            objectName: "meetingsCard"
            width: parent.width
            MeetingsBlock {
                width: parent.width
                block: page.controller.meetings
            }
        }

        PageCard {
            objectName: "panelCard"
            width: parent.width
            // The island's own record panel: the start button, or the running recording.
            HostedPage {
                objectName: "recordPanel"
                width: parent.width
                entry: page.controller.hosted("record")
                stateName: "view"
            }
            Text {
                objectName: "notice"
                visible: page.model.notice !== ""
                width: parent.width
                text: page.model.notice
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: Palette.dark.amber
            }
        }
    }
}
