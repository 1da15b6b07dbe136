import QtQuick
import QtQuick.Controls
import Zelmor.Kit

// A confirmation dialog: a title, a message, a destructive button and "Отмена".
Dialog {
    id: dialog
    property string message
    property string confirmText
    property string cancelText: "Отмена"
    signal confirmed
    modal: true
    anchors.centerIn: Overlay.overlay
    width: 380
    padding: 20
    contentItem: Text {
        text: dialog.message
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: "white"
    }
    footer: Row {
        layoutDirection: Qt.RightToLeft
        spacing: 8
        rightPadding: 20
        bottomPadding: 16
        Button {
            objectName: "confirm"
            text: dialog.confirmText
            palette.buttonText: Palette.dark.red
            onClicked: {
                dialog.confirmed()
                dialog.close()
            }
        }
        Button {
            objectName: "cancel"
            text: dialog.cancelText
            onClicked: dialog.close()
        }
    }
}
