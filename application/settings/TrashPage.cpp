/*
 * Keeps a copy of the trashed calls, turns it into ready text for the view and passes the user's
 * decisions on to two callbacks. A new list comes in through setTrash, whose signal makes the view
 * read the rows, the empty flag and the button text again. Restoring goes straight to its
 * callback, while erasing takes two steps: an ask method records what is pending, and a confirm
 * method clears that state, signals it and only then calls out. No entry is removed from the list
 * here, so rows go away only when a new list is set.
 */
#include "TrashPage.h"

#include "CallTrash.h"
#include "PageTexts.h"
#include "TextHelpers.h"
#include "TrashedCall.h"

namespace zelmor {

TrashPage::TrashPage(QObject* parent) : QObject(parent), clock_([] { return QDateTime::currentDateTimeUtc(); }) {}

// Defined here, where TrashedCall is complete: the header only declares it, and the vector and the
// unique_ptr need the full type to destroy their contents.
TrashPage::~TrashPage() = default;

void TrashPage::setTrash(std::vector<TrashedCall> trash) {
    // An equal list sends no signal, so a reload that changed nothing does not make the view
    // rebuild its rows.
    if (trash == trash_) return;
    trash_ = std::move(trash);
    Q_EMIT rowsChanged();
}

void TrashPage::setNotice(std::optional<QString> notice) {
    if (notice == notice_) return;
    notice_ = std::move(notice);
    Q_EMIT noticeChanged();
}

void TrashPage::setClock(Clock clock) {
    // Two std::function objects cannot be compared, so the signal goes out for each new clock; the
    // days left in the rows depend on it.
    clock_ = std::move(clock);
    Q_EMIT rowsChanged();
}

QVariantList TrashPage::rows() const {
    // Read once, so that all rows are counted against the same moment.
    const QDateTime now = clock_();
    QVariantList out;
    for (const TrashedCall& t : trash_) {
        const QString detail = pages::callWhenText(t.call) + QStringLiteral(u" · ") + fileSizeText(t.call.bytes) +
                               QStringLiteral(u" · осталось дней: ") + QString::number(t.daysLeft(now));
        out.append(QVariantMap{{QStringLiteral("id"), t.id()},
                               {QStringLiteral("title"), t.call.title},
                               {QStringLiteral("detail"), detail}});
    }
    return out;
}

QString TrashPage::footer() {
    return QStringLiteral(u"Через ") + QString::number(CallTrash::retentionDays) +
           QStringLiteral(u" дней звонки удаляются сами. Образцы голосов остаются.");
}

QString TrashPage::eraseTitle() const {
    if (!erasing_) return {};
    return QStringLiteral(u"Удалить «") + oneLineText(erasing_->call.title) + QStringLiteral(u"» навсегда?");
}

bool TrashPage::empty() const { return trash_.empty(); }

QString TrashPage::emptyButton() const {
    return QStringLiteral(u"Удалить навсегда: ") + QString::number(qsizetype(trash_.size()));
}

QVariantMap TrashPage::texts() {
    return {
        {QStringLiteral("header"), QStringLiteral(u"Корзина")},
        {QStringLiteral("empty"), QStringLiteral(u"Корзина пуста")},
        {QStringLiteral("emptyTrash"), QStringLiteral(u"Очистить корзину")},
        {QStringLiteral("restore"), QStringLiteral(u"Восстановить")},
        {QStringLiteral("erase"), QStringLiteral(u"Удалить навсегда")},
        {QStringLiteral("cancel"), QStringLiteral(u"Отмена")},
        {QStringLiteral("eraseMessage"), QStringLiteral(u"Запись, расшифровку и итоги нельзя будет вернуть.")},
        {QStringLiteral("emptyTitle"), QStringLiteral(u"Очистить корзину?")},
        {QStringLiteral("emptyMessage"), QStringLiteral(u"Все звонки из корзины нельзя будет вернуть.")},
    };
}

// The pointer leads into trash_ and holds only until the list is replaced; whoever needs the call
// for longer has to copy it, as askErase does.
const TrashedCall* TrashPage::find(const QString& id) const {
    for (const TrashedCall& t : trash_)
        if (t.id() == id) return &t;
    return nullptr;
}

void TrashPage::restore(const QString& id) {
    if (const TrashedCall* t = find(id); t && restoreCall) restoreCall(*t);
}

void TrashPage::askErase(const QString& id) {
    const TrashedCall* t = find(id);
    if (!t) return;
    // A copy, so the dialog keeps its title and its call when setTrash replaces the list
    // meanwhile. Asking for another call replaces the pending one.
    erasing_ = std::make_unique<TrashedCall>(*t);
    Q_EMIT erasingChanged();
}

void TrashPage::confirmErase() {
    // The call the dialog was opened for, even when the list has moved on since.
    const std::unique_ptr<TrashedCall> call = std::move(erasing_);
    if (!call) return;
    // The move has already left erasing_ null, so listeners see the dialog as closed, and a second
    // confirmation stops at the check above.
    Q_EMIT erasingChanged();
    if (eraseCalls) eraseCalls({*call});
}

void TrashPage::askEmpty() {
    if (trash_.empty() || emptying_) return;
    emptying_ = true;
    Q_EMIT emptyingChanged();
}

void TrashPage::confirmEmpty() {
    if (!emptying_) return;
    emptying_ = false;
    Q_EMIT emptyingChanged();
    // The callback reads its own copy, so a setTrash made while it runs cannot change the vector
    // under it.
    const std::vector<TrashedCall> all = trash_;
    if (eraseCalls) eraseCalls(all);
}

void TrashPage::closeDialogs() {
    // Each signal is sent only if its dialog was pending, so a close that follows a confirmation
    // does nothing.
    if (erasing_) {
        erasing_.reset();
        Q_EMIT erasingChanged();
    }
    if (emptying_) {
        emptying_ = false;
        Q_EMIT emptyingChanged();
    }
}

}  // namespace zelmor
