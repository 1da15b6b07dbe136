import Zelmor.Kit
import Zelmor.Call
import QtQuick
import QtQuick.Controls

// The inspector's panel of the selected call: its summary, its tasks and questions about it.
// `extras` decides every text and state; the view lays them out and hands the clicks back. With
// no `extras` it shows nothing. Drawn for the window's dark inspector column.
Item {
    id: view
    property CallExtras extras: null

    // The panel's callout and caption font sizes.
    readonly property int callout: 13
    readonly property int caption: 11

    component Heading: Row {
        property string icon
        property string title
        spacing: 8
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: parent.icon
            size: 18
            color: Palette.dark.purple
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: parent.title
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: "white"
        }
    }
    // A text that takes the lines it needs; `warning` draws it in amber.
    component Note: Text {
        property bool warning: false
        width: parent ? parent.width : 0
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font.pixelSize: view.callout
        color: warning ? Palette.dark.amber : Palette.dimWhite
    }
    // A selectable text that takes the lines it needs.
    component Selectable: TextEdit {
        width: parent ? parent.width : 0
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font.pixelSize: view.callout
        selectionColor: Qt.rgba(1, 1, 1, 0.3)
        color: "white"
    }
    component Progress: Row {
        property string text
        spacing: 8
        // A small spinner: eight ticks, the brightest going round.
        Item {
            id: spinner
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            Repeater {
                model: 8
                Rectangle {
                    id: tick
                    required property int index
                    x: spinner.width / 2 - width / 2
                    y: 0
                    width: 2
                    height: 5
                    radius: 1
                    color: "white"
                    opacity: 0.2 + 0.8 * (index / 7)
                    transform: Rotation {
                        origin.x: 1
                        origin.y: spinner.height / 2
                        angle: tick.index * 45
                    }
                }
            }
            RotationAnimator on rotation {
                running: spinner.visible
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: parent.text
            font.pixelSize: view.callout
            color: Palette.dimWhite
        }
    }
    component Section: Rectangle {
        default property alias rows: rowsColumn.data
        width: parent ? parent.width : 0
        height: rowsColumn.implicitHeight + 28
        radius: 10
        color: Qt.rgba(1, 1, 1, 0.05)
        Column {
            id: rowsColumn
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 12
        }
    }
    component SmallPill: GlassPill {
        id: pill
        implicitHeight: 24
        label: Text {
            text: pill.text
            font.pixelSize: 12
            font.weight: Font.Medium
            color: "white"
        }
    }

    // One task or possible task: what, who and by when, the quote that moves the player, and for
    // a possible task its two choices. A right click asks for the row's menu.
    component TaskRow: Column {
        id: row
        required property var modelData
        required property int index
        property bool maybe: false
        property CallExtras extras
        readonly property string key: (maybe ? "maybe:" : "task:") + index
        signal assigneeAsked(Item button)
        signal menuAsked()

        objectName: key
        width: parent ? parent.width : 0
        spacing: 5

        // A line between two rows, as far from both.
        Item {
            visible: row.index > 0
            width: parent.width
            height: 4
            Rectangle {
                width: parent.width
                height: 1
                color: Qt.rgba(1, 1, 1, 0.08)
            }
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: row.menuAsked()
        }
        Text {
            width: parent.width
            text: row.modelData.what
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: view.callout
            font.weight: Font.Medium
            color: "white"
        }
        Row {
            width: parent.width
            spacing: 6
            KeyButton {
                id: assignee
                objectName: "assignee:" + row.key
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width)
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Исполнитель"
                opacity: pressed ? 0.7 : 1
                background: Item {}
                contentItem: Row {
                    spacing: 3
                    Text {
                        id: who
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, assignee.parent.width - 12)
                        text: row.modelData.whoShown
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: view.caption
                        font.weight: Font.Medium
                        color: row.modelData.who === "" ? Palette.dark.amber : Palette.dark.purple
                    }
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "down"
                        size: 9
                        color: who.color
                    }
                }
                onClicked: row.assigneeAsked(assignee)
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: row.modelData.due !== ""
                width: Math.max(0, Math.min(implicitWidth, parent.width - assignee.width - parent.spacing))
                text: row.modelData.due
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: view.caption
                color: Palette.dimWhite
            }
        }
        KeyButton {
            id: quote
            objectName: "quote:" + row.key
            width: parent.width
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Перейти к этому месту"
            background: Item {}
            contentItem: Text {
                text: row.modelData.quoteLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                font.pixelSize: view.caption
                color: quote.hovered ? Qt.rgba(1, 1, 1, 0.8) : Palette.dimWhite
            }
            onClicked: row.extras.goToQuote(row.maybe, row.index)
        }
        Row {
            visible: row.maybe
            spacing: 6
            topPadding: 2
            SmallPill {
                objectName: "keep:" + row.index
                text: "В задачи"
                onClicked: row.extras.keep(row.index)
            }
            SmallPill {
                objectName: "drop:" + row.index
                text: "Убрать"
                onClicked: row.extras.remove(true, row.index)
            }
        }
    }

    Flickable {
        id: flick
        objectName: "extras"
        anchors.fill: parent
        visible: view.extras !== null
        contentHeight: column.implicitHeight + 24
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: 12
            y: 12
            width: flick.width - 24
            spacing: 12

            Section {
                objectName: "summarySection"
                Heading { icon: "content-ai"; title: "Саммари" }
                Progress {
                    objectName: "summaryProgress"
                    visible: view.extras && view.extras.running
                    text: "Подвожу итоги…"
                }
                Column {
                    visible: view.extras && !view.extras.running && view.extras.hasSummary
                    width: parent.width
                    spacing: 8
                    Repeater {
                        model: view.extras ? view.extras.points : []
                        Row {
                            required property string modelData
                            required property int index
                            width: parent.width
                            spacing: 6
                            Text {
                                text: "•"
                                font.pixelSize: view.callout
                                color: Palette.dark.purple
                            }
                            Selectable {
                                objectName: "point:" + parent.index
                                width: parent.width - 12
                                text: parent.modelData
                            }
                        }
                    }
                }
                Note {
                    visible: view.extras && !view.extras.running && !view.extras.hasSummary
                    text: "Краткий итог звонка: о чём договорились и что решили."
                }
                Note {
                    objectName: "summaryError"
                    visible: text !== ""
                    warning: true
                    text: view.extras ? view.extras.summaryError : ""
                }
                GlassPill {
                    objectName: "summaryButton"
                    visible: text !== ""
                    implicitHeight: 30
                    text: view.extras ? view.extras.summaryButton : ""
                    onClicked: view.extras.pressSummaryButton()
                }
            }

            Section {
                id: tasksSection
                objectName: "tasksSection"
                readonly property bool listed: view.extras !== null && view.extras.hasSummary && !view.extras.running
                Heading { icon: "pencil-2-ai"; title: "Задачи" }
                Note {
                    visible: !tasksSection.listed
                    text: "Кто что обещал сделать и к какому сроку."
                }
                Note {
                    visible: tasksSection.listed && view.extras.tasks.length === 0
                    text: "Договорённостей не нашлось."
                }
                Column {
                    visible: tasksSection.listed
                    width: parent.width
                    spacing: 9
                    Repeater {
                        model: view.extras ? view.extras.tasks : []
                        TaskRow {
                            extras: view.extras
                            onAssigneeAsked: button => assigneeMenu.openFor(button, false, index)
                            onMenuAsked: rowMenu.openFor(false, index)
                        }
                    }
                }
                Column {
                    visible: tasksSection.listed && view.extras.maybeLabel !== ""
                    width: parent.width
                    spacing: 10
                    KeyButton {
                        objectName: "maybeToggle"
                        width: parent.width
                        background: Item {}
                        contentItem: Row {
                            spacing: 6
                            Icon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "down"
                                size: 10
                                color: Palette.dimWhite
                                rotation: view.extras && view.extras.showMaybe ? 0 : -90
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: view.extras ? view.extras.maybeLabel : ""
                                font.pixelSize: view.callout
                                color: Palette.dimWhite
                            }
                        }
                        onClicked: view.extras.showMaybe = !view.extras.showMaybe
                    }
                    // The possible tasks, set in under their label.
                    Column {
                        x: 16
                        width: parent.width - 16
                        spacing: 9
                        Repeater {
                            model: view.extras && view.extras.showMaybe ? view.extras.maybe : []
                            TaskRow {
                                maybe: true
                                extras: view.extras
                                onAssigneeAsked: button => assigneeMenu.openFor(button, true, index)
                                onMenuAsked: rowMenu.openFor(true, index)
                            }
                        }
                    }
                }
                Note {
                    objectName: "problem"
                    visible: tasksSection.listed && text !== ""
                    warning: true
                    text: view.extras ? view.extras.problem : ""
                }
            }

            Section {
                objectName: "questionsSection"
                Heading { icon: "ai"; title: "Уточнение" }
                Repeater {
                    model: view.extras ? view.extras.answers : []
                    Column {
                        required property var modelData
                        required property int index
                        objectName: "answer:" + index
                        width: parent.width
                        spacing: 4
                        Text {
                            width: parent.width
                            text: parent.modelData.question
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: view.callout
                            font.weight: Font.Medium
                            color: "white"
                        }
                        Selectable {
                            text: parent.modelData.answer
                            color: Palette.dimWhite
                        }
                    }
                }
                Progress {
                    objectName: "askingProgress"
                    visible: view.extras && view.extras.asking
                    text: "Ищу в разговоре…"
                }
                // One line while empty, growing with the question up to four.
                Item {
                    id: questionBox
                    objectName: "questionBox"
                    readonly property real lineHeight: Math.ceil(fontInfo.height * 1.25)
                    width: parent.width
                    height: Math.min(Math.max(question.contentHeight, lineHeight), lineHeight * 4) + 14
                    enabled: view.extras !== null && view.extras.questionEnabled
                    opacity: enabled ? 1 : 0.45
                    FontMetrics {
                        id: fontInfo
                        font.pixelSize: view.callout
                    }
                    GlassSurface {
                        anchors.fill: parent
                        radius: 8
                        fillOpacity: 0.08
                    }
                    FocusRing {
                        controlRadius: 8
                        shown: question.activeFocus
                    }
                    Flickable {
                        id: questionScroll
                        x: 10
                        y: 7
                        width: parent.width - 20
                        height: parent.height - 14
                        contentHeight: question.contentHeight
                        interactive: contentHeight > height
                        boundsBehavior: Flickable.StopAtBounds
                        clip: true
                        TextEdit {
                            id: question
                            objectName: "questionField"
                            width: questionScroll.width
                            wrapMode: TextEdit.Wrap
                            font.pixelSize: view.callout
                            color: "white"
                            selectionColor: Qt.rgba(1, 1, 1, 0.3)
                            selectByMouse: true
                            Accessible.name: "Вопрос"
                            // Tab reaches the field and leaves it, as from any other control,
                            // rather than typing a tab into the question.
                            activeFocusOnTab: true
                            Keys.onTabPressed: event => {
                                const next = nextItemInFocusChain(true)
                                if (next) next.forceActiveFocus(Qt.TabFocusReason)
                            }
                            Keys.onBacktabPressed: event => {
                                const next = nextItemInFocusChain(false)
                                if (next) next.forceActiveFocus(Qt.BacktabFocusReason)
                            }
                            text: view.extras ? view.extras.question : ""
                            onTextChanged: if (view.extras && text !== view.extras.question) view.extras.question = text
                            Keys.onReturnPressed: event => view.extras.submitQuestion()
                            Keys.onEnterPressed: event => view.extras.submitQuestion()
                            onCursorRectangleChanged: {
                                if (cursorRectangle.y < questionScroll.contentY)
                                    questionScroll.contentY = cursorRectangle.y
                                else if (cursorRectangle.y + cursorRectangle.height > questionScroll.contentY + questionScroll.height)
                                    questionScroll.contentY = cursorRectangle.y + cursorRectangle.height - questionScroll.height
                            }
                        }
                    }
                    Text {
                        x: questionScroll.x
                        y: questionScroll.y
                        width: questionScroll.width
                        visible: question.text === "" && question.preeditText === ""
                        text: "Спросить по звонку"
                        elide: Text.ElideRight
                        font.pixelSize: view.callout
                        color: Palette.faintWhite
                    }
                }
            }
        }
    }

    // The assignee menu of one row: the names, then "Другой…" and "Не назначен".
    Menu {
        id: assigneeMenu
        objectName: "assigneeMenu"
        property bool maybe
        property int index: -1
        property var names: []
        function openFor(button, maybe, index) {
            assigneeMenu.maybe = maybe
            assigneeMenu.index = index
            names = view.extras.assigneeNames()
            popup(button, 0, button.height + 2)
        }
        Instantiator {
            model: assigneeMenu.names
            delegate: NameMenuItem {
                required property string modelData
                objectName: "name:" + modelData
                text: Kit.speakerDisplayName(modelData)
                onTriggered: view.extras.chooseAssignee(assigneeMenu.maybe, assigneeMenu.index, modelData)
            }
            onObjectAdded: (index, object) => assigneeMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => assigneeMenu.removeItem(object)
        }
        MenuSeparator {}
        MenuItem {
            objectName: "otherItem"
            text: "Другой…"
            onTriggered: view.extras.chooseOther(assigneeMenu.maybe, assigneeMenu.index)
        }
        MenuItem {
            objectName: "unassignedItem"
            text: "Не назначен"
            onTriggered: view.extras.chooseAssignee(assigneeMenu.maybe, assigneeMenu.index, "")
        }
    }

    Menu {
        id: rowMenu
        objectName: "rowMenu"
        property bool maybe
        property int index: -1
        function openFor(maybe, index) {
            rowMenu.maybe = maybe
            rowMenu.index = index
            popup()
        }
        MenuItem {
            objectName: "removeItem"
            text: "Убрать из задач"
            onTriggered: view.extras.remove(rowMenu.maybe, rowMenu.index)
        }
    }

    // "Кто сделает?": a name for the item that `extras` names; any way it closes ends the naming.
    Dialog {
        id: naming
        objectName: "namingDialog"
        title: "Кто сделает?"
        modal: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(300, view.Window.width - 24)
        padding: 18
        topPadding: 8
        readonly property bool asked: view.extras !== null && view.extras.naming.what !== undefined
        onAskedChanged: asked ? open() : close()
        onOpened: nameField.forceActiveFocus()
        onClosed: if (view.extras) view.extras.closeNaming()

        Overlay.modal: Rectangle {
            color: Qt.rgba(0, 0, 0, 0.45)
        }
        background: Rectangle {
            radius: 12
            color: "#262626"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.14)
        }
        header: Text {
            leftPadding: 18
            rightPadding: 18
            topPadding: 16
            text: naming.title
            wrapMode: Text.Wrap
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: "white"
        }
        contentItem: Column {
            spacing: 12
            Text {
                width: parent.width
                text: naming.asked ? view.extras.naming.what : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: Palette.dimWhite
            }
            TextField {
                id: nameField
                objectName: "nameField"
                width: parent.width
                placeholderText: "Имя"
                placeholderTextColor: Palette.faintWhite
                Accessible.name: "Имя"
                font.pixelSize: 13
                text: view.extras ? view.extras.otherName : ""
                onTextEdited: view.extras.otherName = text
                onAccepted: view.extras.assignOther()
            }
            Text {
                objectName: "otherNameProblem"
                visible: text !== ""
                width: parent.width
                text: view.extras ? view.extras.otherNameProblem : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: Palette.dark.amber
            }
        }
        // The buttons go onto two lines where the window leaves the dialog too narrow for one.
        footer: Flow {
            layoutDirection: Qt.RightToLeft
            spacing: 8
            leftPadding: 18
            rightPadding: 18
            bottomPadding: 16
            GlassPill {
                objectName: "assignButton"
                kind: "primary"
                implicitHeight: 30
                text: "Назначить"
                onClicked: view.extras.assignOther()
            }
            GlassPill {
                objectName: "cancelButton"
                implicitHeight: 30
                text: "Отмена"
                onClicked: naming.close()
            }
        }
    }
}
