import Zelmor.Kit
import Zelmor.Rows
import QtQuick
import QtQuick.Controls

// "Встречи сегодня": today's meetings with their record and remind buttons, or what to do
// without calendar access. The state and texts come from the block's C++ side.
Column {
    id: view
    required property MeetingsBlockState block
    property bool expanded: false
    property bool hovering: false
    readonly property var cards: block.cards
    readonly property var noCard: ({ index: -1, timeText: "", started: false, title: "", chips: [], attendees: [], moreText: "", action: "" })

    spacing: 10
    Component.onCompleted: block.appeared()

    component Header: Caption {
        icon: "calendar-2"
        text: "Встречи сегодня"
        color: Palette.dark.purple
    }

    // Access not determined, or refused.
    Row {
        visible: view.block.state !== "full"
        width: view.width
        Header { id: closedHeader; anchors.verticalCenter: parent.verticalCenter }
        Item { width: view.width - closedHeader.width - (connect.visible ? connect.width : closed.width); height: 1 }
        GlassPill {
            id: connect
            objectName: "connectCalendar"
            visible: view.block.state === "connect"
            text: "Подключить календарь"
            onClicked: view.block.connectCalendar()
        }
        Text {
            id: closed
            visible: view.block.state === "closed"
            anchors.verticalCenter: parent.verticalCenter
            // Never reached here: the calendar server asks for no permission.
            text: "Доступ к Календарю закрыт в Системных настройках"
            font.pixelSize: 12
            color: Palette.dark.amber
        }
    }
    // Why "Подключить календарь" gave nothing.
    Text {
        objectName: "connectProblem"
        visible: view.block.connectProblem !== ""
        width: view.width
        text: view.block.connectProblem
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: Palette.dark.amber
    }

    // Full access: the header with the refresh button and the count.
    Item {
        visible: view.block.state === "full"
        width: view.width
        height: 22
        Row {
            spacing: 4
            anchors.verticalCenter: parent.verticalCenter
            Header { anchors.verticalCenter: parent.verticalCenter }
            KeyButton {
                objectName: "refresh"
                width: 22
                height: 22
                enabled: !view.block.refreshing
                markRadius: 11
                ToolTip.visible: hovered
                ToolTip.text: "Обновить из календаря"
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                contentItem: Text {
                    text: "↻"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: Palette.dimWhite
                    RotationAnimation on rotation {
                        running: view.block.refreshing
                        loops: Animation.Infinite
                        from: 0
                        to: 360
                        duration: 1000
                    }
                }
                background: Item {}
                onClicked: view.block.refresh()
            }
        }
        Text {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: view.block.countText
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: Palette.dimWhite
        }
    }

    // An empty day.
    Column {
        visible: view.block.state === "full" && view.cards.length === 0
        width: view.width
        spacing: 4
        Text {
            text: "Сегодня встреч больше нет"
            font.pixelSize: 13
            color: Palette.dimWhite
        }
        Text {
            width: parent.width
            text: view.block.sourcesText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 11
            color: Palette.dimWhite
            opacity: 0.8
        }
    }

    component Card: Rectangle {
        id: card
        required property var meeting
        property bool actions: true
        implicitHeight: Math.max(104, inner.implicitHeight + 28)
        radius: 16
        color: Qt.rgba(1, 1, 1, 0.07)
        Column {
            id: inner
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 8
            Item {
                width: parent.width
                height: Math.max(texts.implicitHeight, action.implicitHeight)
                Column {
                    id: texts
                    width: parent.width - (card.actions ? action.width + 12 : 0)
                    spacing: 4
                    Row {
                        spacing: 8
                        Text {
                            text: card.meeting.timeText
                            font.pixelSize: 12
                            color: Palette.dimWhite
                        }
                        Rectangle {
                            visible: card.meeting.started
                            width: live.implicitWidth + 14
                            height: live.implicitHeight + 4
                            radius: height / 2
                            color: Qt.alpha(Palette.dark.green, 0.16)
                            Text {
                                id: live
                                anchors.centerIn: parent
                                text: "Идёт"
                                font.pixelSize: 11
                                font.weight: Font.DemiBold
                                color: Palette.dark.green
                            }
                        }
                    }
                    Text {
                        width: parent.width
                        text: Kit.oneLine(card.meeting.title)
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                }
                Row {
                    id: action
                    visible: card.actions
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    GlassPill {
                        visible: card.meeting.action === "record"
                        text: "Записать"
                        enabled: view.block.canRecord
                        onClicked: view.block.record(card.meeting.index)
                    }
                    Row {
                        visible: card.meeting.action === "armed"
                        spacing: 5
                        Icon { name: "check"; size: 13; color: Palette.dark.green; anchors.verticalCenter: parent.verticalCenter }
                        Text { text: "Напомню"; font.pixelSize: 13; font.weight: Font.DemiBold; color: Palette.dark.green }
                    }
                    GlassPill {
                        visible: card.meeting.action === "remind"
                        text: "Напомнить, когда начнётся"
                        onClicked: view.block.arm(card.meeting.index)
                    }
                }
            }
            Row {
                visible: card.meeting.chips.length > 0
                spacing: 6
                Repeater {
                    model: card.meeting.chips
                    Chip {
                        required property string modelData
                        name: modelData
                        color: Palette.speakerColors(card.meeting.attendees, true)[modelData]
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.meeting.moreText
                    font.pixelSize: 12
                    color: Palette.dimWhite
                }
            }
        }
    }

    component ToggleLabel: Row {
        property string text
        spacing: 5
        Text {
            text: parent.text
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: view.hovering ? Qt.rgba(1, 1, 1, 0.9) : Palette.dimWhite
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "down"
            size: 12
            rotation: view.expanded ? 180 : 0
            color: view.hovering ? Qt.rgba(1, 1, 1, 0.9) : Palette.dimWhite
        }
    }

    // Collapsed: the first card and a faded peek at the second.
    Card {
        visible: view.block.state === "full" && !view.expanded && view.cards.length > 0
        width: view.width
        meeting: view.cards.length > 0 ? view.cards[0] : view.noCard
    }
    KeyButton {
        objectName: "expand"
        visible: view.block.state === "full" && !view.expanded && view.cards.length >= 2
        width: view.width
        height: 64
        markRadius: 16
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        onHoveredChanged: view.hovering = hovered
        onClicked: view.expanded = true
        contentItem: Item {
            clip: true
            Card {
                width: parent.width
                actions: false
                meeting: view.cards.length > 1 ? view.cards[1] : view.noCard
                opacity: 0.7
            }
            Rectangle {
                anchors.fill: parent
                gradient: Gradient {
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 0.8; color: Qt.rgba(0.1, 0.1, 0.1, 1) }
                }
            }
            ToggleLabel {
                text: "Развернуть"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 4
            }
        }
        background: Item {}
    }

    // Expanded: every card in a list of its own height, and the collapse control.
    ListView {
        objectName: "meetingList"
        visible: view.block.state === "full" && view.expanded && view.cards.length > 0
        width: view.width
        height: view.block.listHeight
        clip: true
        spacing: 8
        model: view.cards
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        delegate: Card {
            required property var modelData
            width: ListView.view.width
            meeting: modelData
        }
    }
    KeyButton {
        objectName: "collapse"
        visible: view.block.state === "full" && view.expanded && view.cards.length >= 2
        width: view.width
        height: 24
        markRadius: 6
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        onHoveredChanged: view.hovering = hovered
        onClicked: view.expanded = false
        contentItem: Item {
            ToggleLabel {
                text: "Свернуть"
                anchors.centerIn: parent
            }
        }
        background: Item {}
    }
}
