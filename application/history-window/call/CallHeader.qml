import Zelmor.Kit
import Zelmor.Call
import QtQuick
import QtQuick.Controls

// The call's title and subtitle, and its actions: delete, copy, and export with its formats.
Item {
    id: header
    required property CallPage page
    objectName: "callHeader"
    // Narrow, the copy button is its icon alone (its text in the tooltip), so that the title keeps
    // the greater part of the header.
    readonly property bool compact: width < 760
    implicitHeight: Math.max(titles.implicitHeight, actions.implicitHeight)

    Column {
        id: titles
        anchors.left: parent.left
        anchors.right: actions.left
        anchors.rightMargin: 16
        spacing: 4
        Text {
            objectName: "callTitle"
            width: parent.width
            text: Kit.oneLine(header.page.title)
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 22
            font.bold: true
            color: "white"
            HoverHandler {
                id: titleHover
            }
            PlainToolTip {
                visible: titleHover.hovered && parent.truncated
                text: parent.text
            }
        }
        Text {
            objectName: "callSubtitle"
            width: parent.width
            text: header.page.subtitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            color: Palette.dimWhite
        }
    }

    Row {
        id: actions
        objectName: "callActions"
        anchors.right: parent.right
        anchors.top: parent.top
        spacing: 8

        PillButton {
            objectName: "deleteButton"
            implicitWidth: 44
            ToolTip.visible: hovered
            ToolTip.text: header.page.deleteTooltip()
            contentItem: Item {
                Icon {
                    anchors.centerIn: parent
                    name: "delete-2"
                    size: 15
                    color: "white"
                }
            }
            onClicked: header.page.deleteCall()
        }

        PillButton {
            objectName: "copyButton"
            enabled: header.page.turnCount > 0
            opacity: enabled ? (pressed ? 0.7 : 1) : 0.4
            implicitWidth: copyRow.implicitWidth + (header.compact ? 30 : 32)
            ToolTip.visible: header.compact && hovered
            ToolTip.text: copyLabel.text
            contentItem: Item {
                Row {
                    id: copyRow
                    anchors.centerIn: parent
                    spacing: 7
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: header.page.copied ? "check" : "copy-2"
                        size: 14
                        color: "white"
                    }
                    Text {
                        id: copyLabel
                        visible: !header.compact
                        anchors.verticalCenter: parent.verticalCenter
                        text: header.page.copied ? "Скопировано" : "Копировать"
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                }
            }
            onClicked: header.page.copyTranscript()
        }

        // One white capsule: the main export and the format menu.
        Rectangle {
            id: exportControl
            width: exportRow.implicitWidth
            height: 34
            radius: 17
            color: "white"
            Row {
                id: exportRow
                KeyButton {
                    objectName: "exportButton"
                    markRadius: 17
                    implicitWidth: mainRow.implicitWidth + 16 + 12
                    implicitHeight: 34
                    opacity: pressed ? 0.6 : 1
                    contentItem: Item {
                        Row {
                            id: mainRow
                            x: 16
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 7
                            Icon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "download-2"
                                size: 14
                                color: "black"
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Скачать"
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                                color: "black"
                            }
                        }
                    }
                    onClicked: header.page.exportDefault()
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 1
                    height: 18
                    color: Qt.rgba(0, 0, 0, 0.15)
                }
                KeyButton {
                    objectName: "formatButton"
                    markRadius: 17
                    implicitWidth: 34
                    implicitHeight: 34
                    opacity: pressed ? 0.6 : 1
                    ToolTip.visible: hovered
                    ToolTip.text: "Выбрать формат"
                    contentItem: Item {
                        Icon {
                            anchors.centerIn: parent
                            name: "down"
                            size: 14
                            color: "black"
                        }
                    }
                    onClicked: formats.popup(exportControl, exportControl.width - formats.width, exportControl.height + 4)
                }
            }
        }
    }

    Menu {
        id: formats
        objectName: "formatMenu"
        Instantiator {
            model: [{raw: "md", text: "Markdown (.md)"}, {raw: "txt", text: "Текст (.txt)"},
                    {raw: "srt", text: "Субтитры (.srt)"}, {raw: "docx", text: "Word (.docx)"},
                    {raw: "m4a", text: "Аудио (.m4a)"}]
            delegate: MenuItem {
                required property var modelData
                objectName: "format:" + modelData.raw
                text: modelData.text
                enabled: header.page.turnCount, header.page.formatEnabled(modelData.raw)
                onTriggered: header.page.exportFormat(modelData.raw)
            }
            onObjectAdded: (index, object) => formats.insertItem(index, object)
            onObjectRemoved: (index, object) => formats.removeItem(object)
        }
    }
}
