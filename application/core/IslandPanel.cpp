/*
 * Turns a panel into text: its kind's name, followed by the id of its payload where it has one.
 */
#include "IslandPanel.h"

namespace zelmor {

QString IslandPanel::kindName() const {
    switch (kind) {
    case Kind::meeting: return QStringLiteral("meeting");
    case Kind::call: return QStringLiteral("call");
    case Kind::callEnded: return QStringLiteral("callEnded");
    case Kind::newVoice: return QStringLiteral("newVoice");
    case Kind::none: return QStringLiteral("none");
    case Kind::record: return QStringLiteral("record");
    case Kind::history: return QStringLiteral("history");
    }
    // Reached only by a value outside the enumeration; with no default case, compilers can warn
    // about a kind left out.
    return {};
}

QString IslandPanel::describe() const {
    QString identity;
    // Goes by the payload held, not by the kind; a panel without one gives just its name, as in
    // "history".
    if (const Meeting* m = meetingPayload()) identity = m->id;
    else if (const CallApp* app = appPayload()) identity = app->id;
    else if (const NewVoice* voice = voicePayload()) identity = voice->id;
    else return kindName();
    return kindName() + QLatin1Char('(') + identity + QLatin1Char(')');
}

}  // namespace zelmor
