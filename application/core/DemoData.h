#pragma once

#include "CallApp.h"
#include "Meeting.h"
#include "NewVoice.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace zelmor::demo {

// The made-up call application of the debug commands.
CallApp app();
// The made-up meeting, built at the first call (starting 120 s later, for 45 minutes) and kept.
const Meeting& meeting();
// The made-up voice of "voice", "invited" or "maybe"; none for any other word.
std::optional<NewVoice> voice(const QString& word);
// The attendees "invited" sets.
QStringList attendees();
// The question of "ask".
QString question();

}  // namespace zelmor::demo
