/*
 * Turns model values into the strings and colour names that views show, and helps views with
 * keyboard focus, scrolling and finding an item again. The item helpers accept a plain QObject,
 * cast it to QQuickItem and walk its parents or children, and they accept null. keyboardPath() is
 * to be taken while the old item still exists; findByPath() then looks the same object names up in
 * the new view, so those names must stay stable.
 */
#include "KitTexts.h"

#include "TabularDigits.h"
#include "TextHelpers.h"

#include <QGuiApplication>

#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>

namespace zelmor {

StatusPillLook statusPillLook(const QVariantMap& status) {
    // A missing or unknown kind falls through to the last return, the finished look. Kind
    // "working" with percent 42 reads "Расшифровка 42%" in amber; a missing percent reads as 0.
    const QString kind = status.value(QStringLiteral("kind")).toString();
    if (kind == QLatin1String("working"))
        return {QStringLiteral(u"Расшифровка ") + QString::number(status.value(QStringLiteral("percent")).toInt()) +
                    QLatin1Char('%'),
                QStringLiteral("amber")};
    if (kind == QLatin1String("failed")) return {QStringLiteral(u"Ошибка"), QStringLiteral("red")};
    if (kind == QLatin1String("audioOnly")) return {QStringLiteral(u"Только запись"), QStringLiteral("gray")};
    if (kind == QLatin1String("queued")) return {QStringLiteral(u"В очереди"), QStringLiteral("amber")};
    if (kind == QLatin1String("unfinished")) return {QStringLiteral(u"Не дописана"), QStringLiteral("red")};
    return {QStringLiteral(u"Расшифровано"), QStringLiteral("green")};
}

QString avatarText(const QString& name) {
    if (name.startsWith(QStringLiteral(u"Собеседник"))) return QStringLiteral("?");
    if (name.isEmpty()) return {};
    // The first character as the user sees it: a surrogate pair stays whole.
    const int length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    // Upper case can be longer than the source: "ß" becomes "SS".
    return name.left(length).toUpper();
}

QString chipGuessText(const QString& guess) {
    return guess.isEmpty() ? QStringLiteral(u"кто это?") : guess + QLatin1Char('?');
}

// The zelmor:: prefix is needed in these wrappers: without it the name would find the member
// itself and recurse without end.
QString KitTexts::clockText(double seconds) const { return zelmor::clockText(seconds); }
QString KitTexts::durationText(double seconds) const { return zelmor::durationText(seconds); }
QString KitTexts::dayText(const QDateTime& date) const { return zelmor::dayText(date); }
QString KitTexts::speakerDisplayName(const QString& label) const { return zelmor::speakerDisplayName(label); }

void KitTexts::takeFocus(QObject* item) const {
    auto* quickItem = qobject_cast<QQuickItem*>(item);
    QQuickWindow* window = quickItem ? quickItem->window() : nullptr;
    if (!window) return;
    // The window is asked by method name, so its type need not be known here; only an invokable
    // takeFocus without parameters matches.
    if (window->metaObject()->indexOfMethod("takeFocus()") >= 0) QMetaObject::invokeMethod(window, "takeFocus");
    else window->requestActivate();
}

QString KitTexts::oneLine(const QString& text) const { return oneLineText(text); }

void KitTexts::reveal(QObject* object) const {
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) return;
    constexpr qreal room = 8;
    // Goes from the innermost flickable outward, so each outer one maps the item to where the
    // inner scroll has just put it.
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable")) continue;
        auto* content = p->property("contentItem").value<QQuickItem*>();
        if (!content) continue;
        const QRectF wanted = item->mapRectToItem(content, QRectF(-room, -room, item->width() + 2 * room, item->height() + 2 * room));
        const qreal shown = p->property("contentY").toReal(), height = p->height();
        const qreal origin = p->property("originY").toReal();
        // Content shorter than the view would put the end before the origin, and std::clamp needs
        // ordered bounds: height 400 with content 300 and origin 0 gives 0, not -100.
        const qreal end = std::max(origin, origin + p->property("contentHeight").toReal() - height);
        qreal to = shown;
        // With a view 100 high at contentY 0, an item at 150 that is 30 high wants 142 to 188, so
        // contentY becomes 88. The top is tested first.
        if (wanted.top() < shown) to = wanted.top();
        else if (wanted.bottom() > shown + height) to = wanted.bottom() - height;
        // The added room can reach past the content: an item at the very top wants -8 and is held
        // at the origin.
        to = std::clamp(to, origin, end);
        if (to != shown) p->setProperty("contentY", to);
    }
}

bool KitTexts::keyboardLost(QObject* object) const {
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) return true;
    // An item that Tab reaches, or one that is no focus scope, is taken to handle keys itself.
    if (item->activeFocusOnTab() || !(item->flags() & QQuickItem::ItemIsFocusScope)) return false;
    return !inPopup(item);
}

// The walk starts at the item itself, so a popup's own root item counts too. Classes are matched
// by name because these Qt types are private.
bool KitTexts::inPopup(QObject* object) const {
    for (auto* p = qobject_cast<QQuickItem*>(object); p; p = p->parentItem())
        if (p->inherits("QQuickPopupItem") || p->inherits("QQuickOverlay")) return true;
    return false;
}

namespace {

QQuickItem* named(QQuickItem* item) {
    while (item && item->objectName().isEmpty()) item = item->parentItem();
    return item;
}

QQuickItem* shownNamed(QQuickItem* under, const QString& name) {
    // Visibility in Qt Quick includes that of the parents, so a hidden item rules out its whole
    // subtree.
    if (!under || !under->isVisible()) return nullptr;
    if (under->objectName() == name) return under;
    // Depth first in child order: of several shown items with the same name, the first one met
    // wins.
    for (QQuickItem* child : under->childItems())
        if (QQuickItem* found = shownNamed(child, name)) return found;
    return nullptr;
}

}  // namespace

QString KitTexts::keyboardPath(QObject* object) const {
    QQuickItem* inner = named(qobject_cast<QQuickItem*>(object));
    if (!inner) return {};
    QQuickItem* outer = named(inner->parentItem());
    // An item "remove" inside "row" gives "row/remove"; with no named item around it the path is
    // "/remove".
    return (outer ? outer->objectName() : QString()) + QLatin1Char('/') + inner->objectName();
}

QObject* KitTexts::findByPath(QObject* root, const QString& path) const {
    // Splits at the last slash, so an outer name may contain slashes but an inner one may not.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return nullptr;
    QQuickItem* under = qobject_cast<QQuickItem*>(root);
    // With an empty outer name the search starts at the root. An outer item that is not shown
    // gives null here, and the next search then returns null as well.
    if (slash > 0) under = shownNamed(under, path.left(slash));
    return shownNamed(under, path.mid(slash + 1));
}

QString KitTexts::digitsFamily() const { return tabularDigitsFamily(QGuiApplication::font()); }

}  // namespace zelmor
