import QtQuick
import QtQuick.Controls
import Zelmor.Kit
import Zelmor.Call
import Zelmor.History
import Zelmor.Core

// The history window: the sidebar, the detail column with its toolbar, and the inspector.
// Always dark; the window manager draws the title bar.
Window {
    id: window
    required property TranscriptWindowController controller
    readonly property TranscriptRoot root: controller.root
    readonly property AppModel model: controller.model
    readonly property bool darkAppearance: true

    title: "Zelmor"
    // Its size and least size come from the controller, which fits them to the screen.
    color: Qt.rgba(0.07, 0.07, 0.07, 1)
    // The controls' own colours (menus, tool tips, scroll bars) in their dark forms.
    palette.window: "#262626"
    palette.windowText: "white"
    palette.base: "#1e1e1e"
    palette.text: "white"
    palette.button: "#333333"
    palette.buttonText: "white"
    palette.highlight: "#3d5a99"
    palette.highlightedText: "white"
    palette.light: "#3a3a3a"
    palette.mid: "#444444"
    palette.dark: "#555555"
    palette.toolTipBase: "#262626"
    palette.toolTipText: "white"

    Shortcut {
        sequence: "Ctrl+W"
        onActivated: window.close()
    }

    // When the keyboard falls out of the controls (a menu or a dialog closed, a row made anew, a
    // row erased, a page left), it goes back to the control that held it, or to the one made in
    // its place, or else to the sidebar's list, so that the keys and Tab go on from there.
    property Item lastHeld: null
    property string lastHeldPath
    property bool lastHeldMarked: false
    onActiveFocusItemChanged: {
        if (!active) return
        if (Kit.keyboardLost(activeFocusItem)) {
            Qt.callLater(keepKeyboard)
        } else if (!Kit.inPopup(activeFocusItem)) {
            lastHeld = activeFocusItem
            lastHeldPath = Kit.keyboardPath(activeFocusItem)
            lastHeldMarked = activeFocusItem.visualFocus === true
        }
    }
    function keepKeyboard() {
        if (!active || !Kit.keyboardLost(activeFocusItem)) return
        let back = lastHeld && lastHeld.visible && lastHeld.enabled ? lastHeld : Kit.findByPath(contentItem, lastHeldPath)
        if (back && !(back.visible && back.enabled)) back = null
        if (back) back.forceActiveFocus(lastHeldMarked ? Qt.TabFocusReason : Qt.OtherFocusReason)
        else sidebar.takeKeyboard()
    }

    SplitView {
        id: split
        objectName: "split"
        anchors.fill: parent
        orientation: Qt.Horizontal
        // The handles between the columns take their widths too.
        readonly property real handles: 2
        handle: Rectangle {
            implicitWidth: 1
            color: Qt.rgba(1, 1, 1, 0.08)
        }

        Sidebar {
            id: sidebar
            objectName: "sidebar"
            SplitView.minimumWidth: 220
            SplitView.preferredWidth: 260
            // In a narrow window the side columns give way, down to their least widths, so that
            // the inspector stays inside the window beside the detail's least width.
            SplitView.maximumWidth: Math.max(220, Math.min(340, split.width - split.handles - detail.SplitView.minimumWidth
                                                                - (inspector.visible ? inspector.SplitView.minimumWidth : 0)))
            controller: window.controller
        }

        Item {
            id: detail
            objectName: "detail"
            SplitView.fillWidth: true
            SplitView.minimumWidth: 400

            // The toolbar: the inspector's toggle at its trailing end while a call is selected.
            Item {
                id: toolbar
                anchors.left: parent.left
                anchors.right: parent.right
                height: 38
                KeyButton {
                    objectName: "extrasToggle"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 28
                    implicitHeight: 28
                    visible: window.root.isCallSelected
                    ToolTip.visible: hovered
                    ToolTip.text: "Саммари и задачи"
                    contentItem: Item {
                        Icon {
                            anchors.centerIn: parent
                            name: "content-ai"
                            size: 16
                            color: window.root.showExtras ? Palette.dark.purple : Palette.dimWhite
                        }
                    }
                    background: Item {}
                    onClicked: window.root.toggleExtras()
                }
            }

            Loader {
                id: page
                objectName: "page"
                anchors.top: toolbar.bottom
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                width: window.root.pageMaxWidth > 0 ? Math.min(window.root.pageMaxWidth, parent.width) : parent.width
                property string kind: window.root.page
                sourceComponent: ({record: recordPage, models: modelsPage, settings: settingsPage, storage: storagePage,
                                   trash: trashPage, call: callPage})[kind] ?? empty
            }
        }

        // The inspector: the summary panel of the selected call, made anew for each call.
        Item {
            id: inspector
            objectName: "inspector"
            visible: window.root.inspectorShown
            SplitView.minimumWidth: 240
            SplitView.preferredWidth: 290
            SplitView.maximumWidth: Math.max(240, Math.min(360, split.width - split.handles - sidebar.width - detail.SplitView.minimumWidth))
            Rectangle {
                anchors.fill: parent
                color: Qt.rgba(1, 1, 1, 0.03)
            }
            Repeater {
                model: window.controller.callExtras ? [window.controller.callExtras] : []
                CallExtrasView {
                    required property CallExtras modelData
                    objectName: "extras"
                    anchors.fill: parent
                    extras: modelData
                }
            }
        }
    }

    Component {
        id: recordPage
        RecordPage {
            controller: window.controller
        }
    }
    Component {
        id: modelsPage
        ModelsView {
            page: window.controller.modelsPage
        }
    }
    Component {
        id: settingsPage
        HostedPage {
            entry: window.controller.hosted("settings")
        }
    }
    Component {
        id: storagePage
        HostedPage {
            entry: window.controller.hosted("storage")
        }
    }
    Component {
        id: trashPage
        HostedPage {
            entry: window.controller.hosted("trash")
        }
    }
    Component {
        id: callPage
        Item {
            // A fresh view for each call's page.
            Repeater {
                model: window.controller.callPage ? [window.controller.callPage] : []
                CallPageView {
                    required property CallPage modelData
                    objectName: "callPage"
                    width: parent.width
                    height: parent.height
                    page: modelData
                }
            }
        }
    }
    Component {
        id: empty
        Item {}
    }
}
