import Zelmor.Kit
import Zelmor.Island
import Zelmor.Core
import Zelmor.Rows
import QtQuick

// The island inside its transparent window: closed, a small black shape at the top centre;
// open, a 600-wide card with the panel. It springs between the two and fades when it has
// nothing to show. (The glow while recording lies in a window of its own below this one.)
Item {
    id: root
    required property IslandView view
    required property AppModel model
    // The calendar's meetings block under the idle panel: its state and the view that shows it
    // (none where the program has no such view).
    property MeetingsBlockState meetings: null
    property url meetingsView

    Item {
        id: island
        property real topRadius: root.view.topRadius
        property real bottomRadius: root.view.bottomRadius
        width: root.view.shapeWidth
        height: root.view.shapeHeight
        x: Math.round((root.width - width) / 2)
        y: root.view.topPadding
        opacity: root.view.shown ? 1 : 0

        Behavior on width { IslandSpring {} }
        Behavior on height { IslandSpring {} }
        Behavior on y { IslandSpring {} }
        Behavior on topRadius { IslandSpring {} }
        Behavior on bottomRadius { IslandSpring {} }
        Behavior on opacity { IslandSpring { epsilon: 0.01 } }

        function report() {
            root.view.reportDrawn(opacity > 0, Qt.rect(x, y, width, height), topRadius, bottomRadius)
        }
        onXChanged: report()
        onYChanged: report()
        onWidthChanged: report()
        onHeightChanged: report()
        onOpacityChanged: report()
        onTopRadiusChanged: report()
        onBottomRadiusChanged: report()
        Component.onCompleted: report()

        PanelBackground {
            anchors.fill: parent
            topRadius: island.topRadius
            bottomRadius: island.bottomRadius
            expanded: root.view.panelOpen
            notchHeight: root.view.hasNotch ? root.view.topInset : 0
        }
        Item {
            anchors.fill: parent
            clip: true
            CompactIsland {
                anchors.fill: parent
                view: root.view
                visible: opacity > 0
                opacity: root.view.panelOpen ? 0 : 1
                Behavior on opacity { IslandSpring { epsilon: 0.01 } }
            }
            Loader {
                id: panel
                width: 600
                anchors.top: parent.top
                anchors.horizontalCenter: parent.horizontalCenter
                // Kept while it fades out.
                active: root.view.panelOpen || fade.running
                opacity: root.view.panelOpen ? 1 : 0
                Behavior on opacity { IslandSpring { id: fade; epsilon: 0.01 } }
                sourceComponent: PanelView {
                    view: root.view
                    model: root.model
                    meetings: root.meetings
                    meetingsView: root.meetingsView
                }
                onImplicitHeightChanged: if (root.view.panelOpen && implicitHeight > 0) root.view.contentHeight = implicitHeight
            }
        }
    }
}
