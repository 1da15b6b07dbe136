/*
 * Supplies fixed, made-up content for the debug commands, so that panels can be shown without a
 * real call, calendar or recording.
 */
#include "DemoData.h"

#include <QDateTime>

namespace zelmor::demo {

CallApp app() {
    CallApp a;
    a.id = QStringLiteral("demo");
    a.name = QStringLiteral("Zoom");
    a.isBrowser = false;
    return a;
}

const Meeting& meeting() {
    // Built once, so repeated calls give an equal meeting; times taken afresh would make each one
    // differ.
    static const Meeting built = [] {
        const QDateTime now = QDateTime::currentDateTime();
        Meeting m;
        m.id = QStringLiteral("demo");
        m.title = QStringLiteral(u"Демо-встреча");
        m.start = now.addSecs(120);
        m.end = now.addSecs(2820);
        m.service = QStringLiteral("Meet");
        m.attendees = {QStringLiteral(u"Гена"), QStringLiteral(u"Ника")};
        return m;
    }();
    return built;
}

// "voice" and "maybe" share a label, so in a map keyed by id the later one replaces the earlier;
// "invited" has its own and can stand beside them. Only "maybe" carries a guess.
std::optional<NewVoice> voice(const QString& word) {
    NewVoice v;
    if (word == QLatin1String("voice")) {
        v.id = QStringLiteral(u"Собеседник 1");
        v.at = 125;
    } else if (word == QLatin1String("invited")) {
        v.id = QStringLiteral(u"Собеседник 2");
        v.at = 240;
    } else if (word == QLatin1String("maybe")) {
        v.id = QStringLiteral(u"Собеседник 1");
        v.at = 125;
        v.guess = QStringLiteral(u"Олег Лунин");
    } else {
        return std::nullopt;
    }
    return v;
}

QStringList attendees() { return {QStringLiteral(u"Лев"), QStringLiteral(u"Ника"), QStringLiteral(u"Олег Лунин")}; }

QString question() { return QStringLiteral(u"Сколько иконок в наборе и кто его нашёл?"); }

}  // namespace zelmor::demo
