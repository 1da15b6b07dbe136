/*
 * Builds the tray icon and its menu once, in the constructor, and routes each menu command to a
 * callback of the owner. Afterwards render() brings the recording state into the icon and the tool
 * tip, while the toggle's title is asked of isRecording_ at each refresh, also when the menu is
 * about to open. The constructor's own render() already runs isRecording_, so that callback has to
 * be usable by then.
 */
#include "StatusItem.h"

#include "AppIcons.h"
#include "TextHelpers.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace zelmor {

StatusItem::StatusItem(Actions actions, std::function<bool()> isRecording, QObject* parent)
    : QObject(parent), actions_(std::move(actions)), isRecording_(std::move(isRecording)) {
    idle_ = trayIcon(QStringLiteral("mic-ai"), true);
    recording_ = trayIcon(QStringLiteral("record-circle-fill"), false);

    menu_ = new QMenu();
    connect(menu_, &QMenu::aboutToShow, this, &StatusItem::refreshToggle);
    const auto add = [this](const QString& title, const std::function<void()>& action, const QKeySequence& keys = {}) {
        QAction* item = menu_->addAction(title);
        item->setShortcut(keys);
        // The callback is copied into the slot; an unset one leaves an item that does nothing.
        connect(item, &QAction::triggered, this, [action] {
            if (action) action();
        });
        return item;
    };
    toggleItem_ = add(QString(), actions_.toggle);
    add(QStringLiteral(u"Открыть Zelmor"), actions_.openWindow);
    add(QStringLiteral(u"История звонков"), actions_.history);
    add(QStringLiteral(u"Настройки"), actions_.settings, QKeySequence(QStringLiteral("Ctrl+,")));
    menu_->addSeparator();
    add(QStringLiteral(u"Открыть папку с записями"), actions_.openFolder, QKeySequence(QStringLiteral("Ctrl+O")));
    menu_->addSeparator();
    add(QStringLiteral(u"Выйти"), actions_.quit, QKeySequence(QStringLiteral("Ctrl+Q")));

    trayAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();
    tray_ = new QSystemTrayIcon(idle_, this);
    tray_->setContextMenu(menu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
    tray_->show();
    render(false, 0);
}

// The menu was made without a parent and setContextMenu() does not take ownership, so it is freed
// here.
StatusItem::~StatusItem() { delete menu_; }

QString StatusItem::toggleTitle(bool recording) {
    return recording ? QStringLiteral(u"Остановить запись (Ctrl+Alt+Super+R)")
                     : QStringLiteral(u"Начать запись (Ctrl+Alt+Super+R)");
}

// An unset isRecording_ counts as not recording.
void StatusItem::refreshToggle() { toggleItem_->setText(toggleTitle(isRecording_ && isRecording_())); }

void StatusItem::render(bool recording, int seconds) {
    // A call that changes only the seconds leaves the icon alone; a null icon is set whatever the
    // state.
    if (recording != shownRecording_ || tray_->icon().isNull()) {
        tray_->setIcon(recording ? recording_ : idle_);
        shownRecording_ = recording;
    }
    tray_->setToolTip(recording ? QStringLiteral(u"Идёт запись ") + clockText(seconds) : QString());
    refreshToggle();
}

QStringList StatusItem::menuTitles() const {
    QStringList titles;
    for (const QAction* item : menu_->actions()) titles << (item->isSeparator() ? QString() : item->text());
    return titles;
}

QString StatusItem::toolTip() const { return tray_->toolTip(); }

}  // namespace zelmor
