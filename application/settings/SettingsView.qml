import QtQuick
import QtQuick.Controls
import Zelmor.Kit
import Zelmor.Settings

// The general settings page: recording, transcription, calendars and the hot keys.
Flickable {
    id: view
    required property SettingsPage page
    readonly property var texts: page.texts
    contentHeight: column.implicitHeight + 40
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.vertical: ScrollBar {}

    component Toggle: FormRow {
        id: toggle
        property alias text: label.text
        property bool checked
        signal toggled(bool on)
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - control.width - 10
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: "white"
        }
        FormSwitch {
            id: control
            objectName: toggle.objectName + ":switch"
            anchors.verticalCenter: parent.verticalCenter
            checked: toggle.checked
            onToggled: toggle.toggled(checked)
        }
    }
    component Labelled: FormRow {
        property alias text: label.text
        default property alias value: trailing.data
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - trailing.width - 10
            font.pixelSize: 13
            color: "white"
        }
        Row {
            id: trailing
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Column {
        id: column
        x: 20
        y: 20
        width: view.width - 40
        spacing: 24

        PageSection {
            width: column.width
            header: view.texts.recording
            Toggle {
                objectName: "detectCalls"
                text: view.texts.detectCalls
                checked: view.page.detectCalls
                onToggled: on => view.page.detectCalls = on
            }
            Toggle {
                objectName: "showIdleIsland"
                text: view.texts.showIdleIsland
                checked: view.page.showIdleIsland
                onToggled: on => view.page.showIdleIsland = on
            }
        }

        PageSection {
            width: column.width
            header: view.texts.transcription
            Toggle {
                objectName: "autoTranscribe"
                text: view.texts.autoTranscribe
                checked: view.page.autoTranscribe
                onToggled: on => view.page.autoTranscribe = on
            }
            Labelled {
                text: view.texts.language
                ComboBox {
                    id: language
                    objectName: "language"
                    // The entries that can be chosen; one after the divider (an entry without a
                    // value) carries the divider's line above it, so that the keys never stop on it.
                    readonly property var choices: {
                        const out = []
                        let divided = false
                        for (const e of view.page.languages) {
                            if (!e.value) {
                                divided = true
                                continue
                            }
                            out.push({text: e.text, value: e.value, divided: divided})
                            divided = false
                        }
                        return out
                    }
                    width: 240
                    focusPolicy: Qt.TabFocus
                    model: choices
                    textRole: "text"
                    valueRole: "value"
                    currentIndex: choices.findIndex(e => e.value === view.page.language)
                    delegate: ItemDelegate {
                        id: choice
                        required property var modelData
                        required property int index
                        objectName: "language:" + modelData.value
                        width: ListView.view ? ListView.view.width : 0
                        topInset: modelData.divided ? 9 : 0
                        topPadding: (modelData.divided ? 9 : 0) + 8
                        text: modelData.text
                        highlighted: language.highlightedIndex === index
                        background: Rectangle {
                            color: choice.highlighted ? Qt.rgba(1, 1, 1, 0.1) : "transparent"
                        }
                        Rectangle {
                            visible: choice.modelData.divided
                            x: 8
                            y: 4
                            width: parent.width - 16
                            height: 1
                            color: Qt.rgba(1, 1, 1, 0.2)
                        }
                    }
                    onActivated: view.page.language = currentValue
                    FocusRing {
                        controlRadius: 4
                    }
                }
            }
        }

        PageSection {
            width: column.width
            header: view.texts.calendar
            Labelled {
                text: view.texts.remind
                SmallButton {
                    objectName: "connect"
                    visible: view.page.access === "ask"
                    text: view.texts.connect
                    onClicked: view.page.connectCalendars()
                }
                Text {
                    visible: view.page.access !== "ask"
                    text: view.page.access === "granted" ? view.texts.granted : view.texts.closed
                    font.pixelSize: 13
                    color: view.page.access === "granted" ? Palette.dark.green : Palette.dark.amber
                }
            }
            FormRow {
                visible: view.page.connectProblem !== ""
                Text {
                    objectName: "connectProblem"
                    width: parent.width
                    text: view.page.connectProblem
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: Palette.dark.amber
                }
            }
            Repeater {
                model: view.page.groups
                Column {
                    id: group
                    required property var modelData
                    objectName: "account:" + modelData.account
                    width: parent.width
                    Item {
                        width: group.width
                        height: header.implicitHeight
                        FormRow {
                            id: header
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: (group.modelData.open ? "▾ " : "▸ ") + group.modelData.account
                                textFormat: Text.PlainText
                                width: parent.width - count.width - 10
                                font.pixelSize: 13
                                color: "white"
                            }
                            Text {
                                id: count
                                anchors.verticalCenter: parent.verticalCenter
                                text: group.modelData.count
                                font.pixelSize: 13
                                color: Palette.dimWhite
                            }
                        }
                        KeyButton {
                            objectName: "disclose:" + group.modelData.account
                            anchors.fill: parent
                            background: Item {}
                            contentItem: Item {}
                            onClicked: view.page.setGroupOpen(group.modelData.account, !group.modelData.open)
                        }
                    }
                    Repeater {
                        model: group.modelData.open ? group.modelData.calendars : []
                        FormRow {
                            id: cal
                            required property var modelData
                            x: 16
                            width: group.width - 16
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 9
                                height: 9
                                radius: 4.5
                                color: cal.modelData.color
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                width: cal.width - 19 - onOff.width - 20
                                text: cal.modelData.title
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 13
                                color: "white"
                            }
                            FormSwitch {
                                id: onOff
                                objectName: "calendar:" + cal.modelData.id
                                anchors.verticalCenter: parent.verticalCenter
                                checked: cal.modelData.on
                                onToggled: view.page.setCalendarOn(cal.modelData.id, checked)
                            }
                        }
                    }
                }
            }
            FormRow {
                visible: view.page.calendarNote !== ""
                Text {
                    width: parent.width
                    text: view.page.calendarNote
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: Palette.dimWhite
                }
            }
        }

        PageSection {
            width: column.width
            header: view.texts.hotKeys
            Repeater {
                model: view.page.hotKeys
                Column {
                    id: key
                    required property var modelData
                    width: parent.width
                    Labelled {
                        text: key.modelData.title
                        Text {
                            text: key.modelData.keys
                            font.pixelSize: 13
                            color: Palette.dimWhite
                        }
                    }
                    Text {
                        objectName: "keyProblem"
                        visible: key.modelData.problem !== ""
                        width: parent.width
                        bottomPadding: 8
                        text: key.modelData.problem
                        wrapMode: Text.Wrap
                        font.pixelSize: 11
                        color: Palette.dark.amber
                    }
                }
            }
        }
    }
}
