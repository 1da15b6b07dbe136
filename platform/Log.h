#pragma once

#include <QString>

namespace zelmor {

// One line on standard error and in the journal, prefixed "Zelmor: ".
void logLine(const QString& message);
// The same, with a CATEGORY field in the journal (for example "calendar").
void logLine(const QString& category, const QString& message);

}  // namespace zelmor
