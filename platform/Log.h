#pragma once

#include <QLoggingCategory>
#include <QString>

namespace zelmor {

// Each module writes under a category of its own, "zelmor.<module>", named in a header of the
// module with ZELMOR_LOG_CATEGORY(recordingLog, "recording"). Its debug lines,
//
//     qCDebug(recordingLog).noquote() << QStringLiteral(u"…") + detail;
//
// are off until a rule turns them on, for example QT_LOGGING_RULES="zelmor.recording.debug=true";
// the text is not even made while they are off.
#define ZELMOR_LOG_CATEGORY(function, module)                                     \
    inline const QLoggingCategory& function() {                                   \
        static const QLoggingCategory category("zelmor." module, QtInfoMsg);      \
        return category;                                                          \
    }

// One line on standard error and in the journal, prefixed "Zelmor: ", whatever the rules say; in
// the journal the module (the category's name after "zelmor.") is the field CATEGORY.
void logLine(const QLoggingCategory& category, const QString& message);

// One line on standard error only, prefixed "Zelmor: ": for what must never reach the journal,
// such as a call's content.
void printLine(const QString& message);

// From now on the categories' debug lines take logLine's way and form, with the journal's debug
// priority; Qt's own messages keep Qt's way. Once, at the program's start.
void routeDebugLines();

}  // namespace zelmor
