#include "Meeting.h"

namespace zelmor {

const QRegularExpression& callKeywordPattern() {
    // Unicode properties make Cyrillic letters word characters for \b; without them "встреч"
    // would never be found at the start of a title.
    static const QRegularExpression pattern(
        QStringLiteral("\\b(звон(ок|ки)|созвон|встреч|собес|интервью|планёрк|планерк|стендап|call|meet|sync|standup|interview)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

bool countsAsCall(const Meeting& meeting) {
    return meeting.service || !meeting.attendees.isEmpty() || callKeywordPattern().match(meeting.title).hasMatch();
}

}  // namespace zelmor
