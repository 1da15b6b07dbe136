#include "KitTexts.h"

#include "TabularDigits.h"
#include "TextHelpers.h"

#include <QGuiApplication>

#include <QQuickItem>
#include <QQuickWindow>

namespace zelmor {

StatusPillLook statusPillLook(const QVariantMap& status) {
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
    return name.left(length).toUpper();
}

QString chipGuessText(const QString& guess) {
    return guess.isEmpty() ? QStringLiteral(u"кто это?") : guess + QLatin1Char('?');
}

QString KitTexts::clockText(double seconds) const { return zelmor::clockText(seconds); }
QString KitTexts::durationText(double seconds) const { return zelmor::durationText(seconds); }
QString KitTexts::dayText(const QDateTime& date) const { return zelmor::dayText(date); }
QString KitTexts::speakerDisplayName(const QString& label) const { return zelmor::speakerDisplayName(label); }

void KitTexts::takeFocus(QObject* item) const {
    auto* quickItem = qobject_cast<QQuickItem*>(item);
    QQuickWindow* window = quickItem ? quickItem->window() : nullptr;
    if (!window) return;
    if (window->metaObject()->indexOfMethod("takeFocus()") >= 0) QMetaObject::invokeMethod(window, "takeFocus");
    else window->requestActivate();
}

QString KitTexts::digitsFamily() const { return tabularDigitsFamily(QGuiApplication::font()); }

}  // namespace zelmor
