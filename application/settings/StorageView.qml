import QtQuick
import QtQuick.Controls
import Zelmor.Kit
import Zelmor.Settings

// The storage page: the total, the bar and the rows of the last measurement, and the biggest calls.
Flickable {
    id: view
    required property StoragePage page
    readonly property var texts: page.texts
    contentHeight: column.implicitHeight + 40
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.vertical: ScrollBar {}

    function colorOf(name) {
        if (name === "orange") return Palette.dark.speakers[0]
        if (name === "pink") return Palette.dark.speakers[1]
        return Palette.dark[name]
    }

    Column {
        id: column
        x: 20
        y: 20
        width: view.width - 40
        spacing: 24

        Row {
            objectName: "counting"
            visible: !view.page.measured
            spacing: 8
            BusyIndicator {
                width: 18
                height: 18
                running: parent.visible
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: view.texts.counting
                font.pixelSize: 13
                color: Palette.dimWhite
            }
        }

        PageSection {
            width: column.width
            visible: view.page.measured
            footer: view.page.footer
            Column {
                width: parent.width
                spacing: 14
                topPadding: 6
                bottomPadding: 6
                Row {
                    spacing: 8
                    Text {
                        id: total
                        objectName: "total"
                        text: view.page.total
                        font.pixelSize: 30
                        font.bold: true
                        color: "white"
                    }
                    Text {
                        anchors.baseline: total.baseline
                        text: view.texts.takes
                        font.pixelSize: 13
                        color: Palette.dimWhite
                    }
                }
                Item {
                    id: bar
                    width: parent.width
                    height: 12
                    Rectangle {
                        id: capsule
                        anchors.fill: parent
                        radius: 6
                        color: Qt.rgba(1, 1, 1, 0.06)
                        layer.enabled: true
                        clip: true
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            Repeater {
                                model: view.page.measured ? view.page.bar(bar.width) : []
                                Rectangle {
                                    required property var modelData
                                    width: modelData.width
                                    height: 12
                                    color: view.colorOf(modelData.color)
                                }
                            }
                        }
                    }
                }
            }
            Repeater {
                model: view.page.rows
                FormRow {
                    id: part
                    required property var modelData
                    objectName: "part:" + modelData.title
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 9
                        height: 9
                        radius: 4.5
                        color: view.colorOf(part.modelData.color)
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        // A row positioner leaves out an empty item and its spacing.
                        width: part.width - 19 - (buttons.width > 0 ? buttons.width + 10 : 0) - size.width - 20
                        spacing: 1
                        Text {
                            text: part.modelData.title
                            font.pixelSize: 13
                            color: "white"
                        }
                        Text {
                            width: parent.width
                            text: part.modelData.note
                            elide: Text.ElideRight
                            font.pixelSize: 11
                            color: Palette.dimWhite
                        }
                    }
                    Row {
                        id: buttons
                        anchors.verticalCenter: parent.verticalCenter
                        SmallButton {
                            objectName: "clearCaches"
                            visible: part.modelData.clear
                            text: view.texts.clear
                            onClicked: view.page.clear()
                        }
                        SmallButton {
                            objectName: "openTrash"
                            visible: part.modelData.open
                            text: view.texts.open
                            onClicked: view.page.openTrash()
                        }
                    }
                    Text {
                        id: size
                        anchors.verticalCenter: parent.verticalCenter
                        text: part.modelData.size
                        font.pixelSize: 13
                        color: Palette.dimWhite
                    }
                }
            }
            FormRow {
                visible: view.page.notice !== ""
                Text {
                    width: parent.width
                    text: view.page.notice
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: Palette.dimWhite
                }
            }
            FormRow {
                visible: view.page.problem !== ""
                Text {
                    objectName: "problem"
                    width: parent.width
                    text: view.page.problem
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: Palette.dark.amber
                }
            }
        }

        PageSection {
            width: column.width
            visible: view.page.biggest.length > 0
            header: view.texts.biggest
            Repeater {
                model: view.page.biggest
                FormRow {
                    id: call
                    required property var modelData
                    objectName: "big:" + modelData.id
                    Item {
                        anchors.verticalCenter: parent.verticalCenter
                        width: call.width - bigSize.width - trash.width - 20
                        height: info.implicitHeight
                        Column {
                            id: info
                            width: parent.width
                            spacing: 1
                            Text {
                                objectName: "title"
                                width: parent.width
                                text: Kit.oneLine(call.modelData.title)
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: 13
                                color: "white"
                            }
                            Text {
                                text: call.modelData.detail
                                font.pixelSize: 11
                                color: Palette.dimWhite
                            }
                        }
                        KeyButton {
                            id: open
                            objectName: "openCall:" + call.modelData.id
                            anchors.fill: parent
                            HoverHandler {
                                cursorShape: Qt.PointingHandCursor
                            }
                            ToolTip.visible: hovered
                            ToolTip.text: view.texts.openCall
                            background: Item {}
                            contentItem: Item {}
                            onClicked: view.page.openCall(call.modelData.id)
                        }
                    }
                    Text {
                        id: bigSize
                        objectName: "bigSize"
                        anchors.verticalCenter: parent.verticalCenter
                        text: call.modelData.size
                        font.pixelSize: 13
                        color: Palette.dimWhite
                    }
                    KeyButton {
                        id: trash
                        objectName: "toTrash:" + call.modelData.id
                        anchors.verticalCenter: parent.verticalCenter
                        implicitWidth: 28
                        implicitHeight: 28
                        ToolTip.visible: hovered
                        ToolTip.text: view.texts.toTrash
                        contentItem: Item {
                            Icon {
                                anchors.centerIn: parent
                                name: "delete-2"
                                size: 15
                                color: Palette.dimWhite
                            }
                        }
                        background: Item {}
                        onClicked: view.page.trashCall(call.modelData.id)
                    }
                }
            }
        }
    }
}
