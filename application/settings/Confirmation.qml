import QtQuick
import QtQuick.Controls
import Zelmor.Kit

// A confirmation dialog: a title, a message, a destructive button and "Отмена". The keyboard
// answers it as a desktop dialog: "Отмена" has the focus when it opens, so that a Return meant
// for something else destroys nothing; Tab moves between the two buttons, Return or Space takes
// the focused one, Escape cancels.
Dialog {
    id: dialog
    property string message
    property string confirmText
    property string cancelText: "Отмена"
    signal confirmed
    modal: true
    focus: true
    onOpened: cancel.forceActiveFocus(Qt.TabFocusReason)
    // Each opening starts afresh, its mark with it.
    onClosed: {
        cancel.focus = false
        confirm.focus = false
    }
    anchors.centerIn: Overlay.overlay
    width: 380
    padding: 20
    topPadding: 18
    background: Rectangle {
        radius: 12
        color: "#2a2a2a"
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.1)
    }
    // A title that names a call holds it on one line; a very long one ends elided.
    header: Text {
        text: dialog.title
        textFormat: Text.PlainText
        maximumLineCount: 3
        elide: Text.ElideRight
        visible: text !== ""
        topPadding: 18
        leftPadding: 20
        rightPadding: 20
        wrapMode: Text.Wrap
        font.pixelSize: 14
        font.bold: true
        color: "white"
    }
    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.45)
    }
    contentItem: Text {
        text: dialog.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: "white"
    }
    footer: Row {
        layoutDirection: Qt.RightToLeft
        spacing: 8
        rightPadding: 20
        bottomPadding: 16
        SmallButton {
            id: confirm
            objectName: "confirm"
            text: dialog.confirmText
            destructive: true
            focusPolicy: Qt.StrongFocus
            KeyNavigation.tab: cancel
            KeyNavigation.backtab: cancel
            onClicked: {
                dialog.confirmed()
                dialog.close()
            }
        }
        SmallButton {
            id: cancel
            objectName: "cancel"
            text: dialog.cancelText
            focusPolicy: Qt.StrongFocus
            KeyNavigation.tab: confirm
            KeyNavigation.backtab: confirm
            onClicked: dialog.close()
        }
    }
}
