import QtQuick
import QtQuick.Controls
import Zelmor.Kit
import Zelmor.History

// The models page: a section per store, a row per catalogue entry with its state's control.
Flickable {
    id: view
    required property ModelsPage page
    contentHeight: column.implicitHeight + 40
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.vertical: ScrollBar {}

    component Mark: Row {
        property string label
        property int value
        property string spoken
        spacing: 6
        Accessible.name: spoken
        Text {
            width: 54
            text: parent.label
            font.pixelSize: 11
            color: Palette.dimWhite
        }
        ThinProgress {
            anchors.verticalCenter: parent.verticalCenter
            width: 50
            from: 0
            to: 4
            value: parent.value
        }
    }

    Column {
        id: column
        x: 20
        y: 20
        width: view.width - 40
        spacing: 24
        Repeater {
            model: view.page.sections
            Column {
                id: section
                required property var modelData
                required property int index
                width: column.width
                spacing: 8
                Text {
                    text: section.modelData.title
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: Palette.dimWhite
                }
                Rectangle {
                    width: parent.width
                    height: rows.implicitHeight + 16
                    radius: 10
                    color: Qt.rgba(1, 1, 1, 0.05)
                    Column {
                        id: rows
                        x: 14
                        y: 8
                        width: parent.width - 28
                        Repeater {
                            model: section.modelData.rows
                            Item {
                                id: entry
                                required property var modelData
                                objectName: "model:" + modelData.id
                                width: rows.width
                                height: Math.max(info.implicitHeight, marks.implicitHeight, control.implicitHeight) + 8 + 12
                                Row {
                                    anchors.fill: parent
                                    anchors.topMargin: 10
                                    anchors.bottomMargin: 10
                                    spacing: 16
                                    Column {
                                        id: info
                                        width: parent.width - (marks.visible ? marks.width + 16 : 0) - 110 - 16
                                        anchors.verticalCenter: parent.verticalCenter
                                        spacing: 3
                                        Row {
                                            spacing: 8
                                            Text {
                                                text: entry.modelData.title
                                                font.pixelSize: 13
                                                font.weight: Font.DemiBold
                                                color: "white"
                                            }
                                            Text {
                                                text: entry.modelData.size
                                                font.pixelSize: 13
                                                color: Palette.dimWhite
                                            }
                                        }
                                        Text {
                                            width: parent.width
                                            text: entry.modelData.subtitle
                                            textFormat: Text.PlainText
                                            wrapMode: Text.Wrap
                                            font.pixelSize: 12
                                            color: entry.modelData.failed ? Palette.dark.amber : Palette.dimWhite
                                        }
                                    }
                                    Column {
                                        id: marks
                                        visible: entry.modelData.marks
                                        anchors.verticalCenter: parent.verticalCenter
                                        spacing: 6
                                        Mark { label: "Скорость"; value: entry.modelData.speed; spoken: entry.modelData.speedText }
                                        Mark { label: "Точность"; value: entry.modelData.quality; spoken: entry.modelData.qualityText }
                                    }
                                    Item {
                                        id: control
                                        width: 110
                                        height: parent.height
                                        implicitHeight: Math.max(ready.implicitHeight, progress.implicitHeight, 28)
                                        readonly property string kind: entry.modelData.control
                                        GlassPill {
                                            objectName: "download:" + entry.modelData.id
                                            anchors.right: parent.right
                                            anchors.verticalCenter: parent.verticalCenter
                                            visible: control.kind === "download" || control.kind === "retry"
                                            text: control.kind === "retry" ? "Повторить" : "Скачать"
                                            onClicked: view.page.download(section.index, entry.modelData.id)
                                        }
                                        Column {
                                            id: progress
                                            anchors.right: parent.right
                                            anchors.verticalCenter: parent.verticalCenter
                                            visible: control.kind === "progress"
                                            spacing: 4
                                            ThinProgress {
                                                anchors.right: parent.right
                                                width: 110
                                                value: entry.modelData.fraction
                                            }
                                            KeyButton {
                                                objectName: "stop:" + entry.modelData.id
                                                anchors.right: parent.right
                                                contentItem: Text {
                                                    text: entry.modelData.stopText
                                                    font.pixelSize: 11
                                                    color: "white"
                                                }
                                                background: Item {}
                                                onClicked: view.page.stop(section.index, entry.modelData.id)
                                            }
                                        }
                                        BusyIndicator {
                                            anchors.right: parent.right
                                            anchors.verticalCenter: parent.verticalCenter
                                            visible: control.kind === "checking"
                                            running: visible
                                            width: 20
                                            height: 20
                                        }
                                        Column {
                                            id: ready
                                            anchors.right: parent.right
                                            anchors.verticalCenter: parent.verticalCenter
                                            visible: control.kind === "ready"
                                            spacing: 6
                                            Row {
                                                anchors.right: parent.right
                                                visible: entry.modelData.selected
                                                spacing: 5
                                                Icon { name: "check"; size: 14; color: Palette.dark.green; anchors.verticalCenter: parent.verticalCenter }
                                                Text { text: "Выбрана"; font.pixelSize: 13; color: Palette.dark.green }
                                            }
                                            GlassPill {
                                                anchors.right: parent.right
                                                visible: !entry.modelData.selected
                                                text: "Выбрать"
                                                onClicked: view.page.choose(section.index, entry.modelData.id)
                                            }
                                            GlassPill {
                                                objectName: "trash:" + entry.modelData.id
                                                anchors.right: parent.right
                                                implicitHeight: 26
                                                text: "В Корзину"
                                                onClicked: view.page.remove(section.index, entry.modelData.id)
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
                Text {
                    visible: section.modelData.footer !== ""
                    width: parent.width
                    text: section.modelData.footer
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: Palette.dimWhite
                }
            }
        }
    }
}
