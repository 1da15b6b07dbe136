#pragma once

#include <QString>

namespace zelmor {

// One line on standard error and in the journal, prefixed "Zelmor: ".
void logLine(const QString& message);
// The same, with a CATEGORY field in the journal (for example "calendar").
void logLine(const QString& category, const QString& message);

// One line on standard error only, prefixed "Zelmor: ": for what must never reach the journal,
// such as a call's content.
void printLine(const QString& message);

}  // namespace zelmor
