import QtQuick
import QtQuick.Controls
import Zelmor.Kit
import Zelmor.Settings

// The trash page: a row per trashed call with its days left, restore and erase, and emptying.
Flickable {
    id: view
    required property TrashPage page
    readonly property var texts: page.texts
    contentHeight: column.implicitHeight + 40
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.vertical: ScrollBar {}

    Column {
        id: column
        x: 20
        y: 20
        width: view.width - 40
        PageSection {
            width: column.width
            header: view.texts.header
            footer: view.page.footer
            headerItems: SmallButton {
                objectName: "emptyTrash"
                visible: !view.page.empty
                text: view.texts.emptyTrash
                onClicked: view.page.askEmpty()
            }
            FormRow {
                visible: view.page.empty
                Text {
                    text: view.texts.empty
                    font.pixelSize: 13
                    color: Palette.dimWhite
                }
            }
            Repeater {
                model: view.page.rows
                FormRow {
                    id: row
                    required property var modelData
                    objectName: "trash:" + modelData.id
                    Column {
                        width: row.width - restore.width - erase.width - 20
                        spacing: 2
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            objectName: "title"
                            width: parent.width
                            text: Kit.oneLine(row.modelData.title)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: 13
                            color: "white"
                        }
                        Text {
                            width: parent.width
                            text: row.modelData.detail
                            elide: Text.ElideRight
                            font.pixelSize: 11
                            color: Palette.dimWhite
                        }
                    }
                    SmallButton {
                        id: restore
                        objectName: "restore:" + row.modelData.id
                        anchors.verticalCenter: parent.verticalCenter
                        text: view.texts.restore
                        onClicked: view.page.restore(row.modelData.id)
                    }
                    SmallButton {
                        id: erase
                        objectName: "erase:" + row.modelData.id
                        anchors.verticalCenter: parent.verticalCenter
                        text: view.texts.erase
                        onClicked: view.page.askErase(row.modelData.id)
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
                    color: Palette.dark.amber
                }
            }
        }
    }

    Confirmation {
        id: eraseDialog
        objectName: "eraseDialog"
        parent: Overlay.overlay
        title: view.page.eraseTitle
        message: view.texts.eraseMessage
        confirmText: view.texts.erase
        onConfirmed: view.page.confirmErase()
        onClosed: view.page.closeDialogs()
    }
    Confirmation {
        id: emptyDialog
        objectName: "emptyDialog"
        parent: Overlay.overlay
        title: view.texts.emptyTitle
        message: view.texts.emptyMessage
        confirmText: view.page.emptyButton
        onConfirmed: view.page.confirmEmpty()
        onClosed: view.page.closeDialogs()
    }
    Connections {
        target: view.page
        function onErasingChanged() {
            if (view.page.erasing) eraseDialog.open()
        }
        function onEmptyingChanged() {
            if (view.page.emptying) emptyDialog.open()
        }
    }
}
