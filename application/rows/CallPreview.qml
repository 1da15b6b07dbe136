import Zelmor.Kit
import Zelmor.Rows
import QtQuick

// Laid over a call's row: when the pointer rests on the row for 0.6 s, a small window beside
// it shows the call's title, summary and speakers. It takes no clicks; the row keeps them.
Item {
    id: preview
    property var call: ({})
    // Where the window sits: "leading" (left of the row) or "trailing" (right of it).
    property string edge: "leading"
    property alias enabled: wait.enabled
    readonly property alias shown: wait.shown
    readonly property bool dark: Palette.systemDark || Palette.darkWindow(Window.window)

    PreviewHover { id: wait }
    HoverHandler {
        onHoveredChanged: wait.hover(hovered)
    }
    Component.onDestruction: wait.hover(false)

    Window {
        id: popover
        objectName: "callPreview"
        flags: Qt.ToolTip | Qt.FramelessWindowHint | Qt.WindowDoesNotAcceptFocus
        color: "transparent"
        width: 260
        height: content.implicitHeight + 28
        visible: wait.shown && preview.visible
        property bool darkAppearance: preview.dark
        onVisibleChanged: {
            if (!visible)
                return
            const at = preview.mapToGlobal(0, preview.height / 2)
            x = preview.edge === "leading" ? at.x - width - 8 : at.x + preview.width + 8
            // Beside the row, moved only as far as it must to keep within the screen.
            const top = Screen.virtualY, bottom = Screen.virtualY + Screen.height
            y = Math.max(top, Math.min(at.y - height / 2, bottom - height))
        }

        RoundedShape {
            anchors.fill: parent
            topRadius: 10
            bottomRadius: 10
            fillColor: preview.dark ? Qt.rgba(0.12, 0.12, 0.14, 0.97) : Qt.rgba(0.98, 0.98, 0.98, 0.98)
            strokeWidth: 1
            strokeColor: preview.dark ? Qt.rgba(1, 1, 1, 0.14) : Qt.rgba(0, 0, 0, 0.12)
        }
        Column {
            id: content
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 8
            readonly property color primary: preview.dark ? "white" : "black"
            readonly property color secondary: preview.dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)
            Text {
                width: parent.width
                text: preview.call.title || ""
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: content.primary
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                visible: !!preview.call.summary
                text: preview.call.summary || ""
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: content.secondary
                wrapMode: Text.Wrap
                maximumLineCount: 6
                elide: Text.ElideRight
            }
            Text {
                visible: !!preview.call.isEmpty
                text: "Короткая запись без речи"
                font.pixelSize: 12
                color: content.secondary
            }
            // A few speakers and how many more: a call of thousands keeps the box within the screen.
            Repeater {
                model: preview.call.isEmpty ? [] : Rows.previewSpeakers(preview.call.speakers || [], preview.dark)
                Row {
                    id: speaker
                    required property var modelData
                    spacing: 8
                    RoundedShape {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8
                        height: 8
                        topRadius: 4
                        bottomRadius: 4
                        fillColor: speaker.modelData.color
                    }
                    Text {
                        width: Math.min(implicitWidth, content.width - 16)
                        text: speaker.modelData.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 12
                        color: content.primary
                    }
                }
            }
            Text {
                objectName: "moreSpeakers"
                visible: text !== ""
                text: preview.call.isEmpty ? "" : Rows.moreSpeakers(preview.call.speakers || [])
                font.pixelSize: 12
                color: content.secondary
            }
        }
    }
}
