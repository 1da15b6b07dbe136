/*
 * Bounds what a Meeting may hold and tells whether it counts as a call. boundedMeeting() shortens
 * keys through boundedKey() and texts through outsideText(). callKeywordPattern() supplies the
 * title words that countsAsCall() falls back on when a meeting has neither service nor attendees.
 */
#include "Meeting.h"

#include "OutsideText.h"

#include <QCryptographicHash>

namespace zelmor {

namespace {

constexpr qsizetype longestKey = 256;

}  // namespace

QString boundedKey(const QString& key) {
    if (key.size() <= longestKey) return key;
    // A key of 257 units becomes 65: "#" and 64 hexadecimal digits. That is under the limit, so
    // bounding it again changes nothing.
    return QLatin1Char('#') +
           QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

Meeting boundedMeeting(Meeting meeting) {
    meeting.id = boundedKey(meeting.id);
    meeting.title = outsideText(meeting.title, bounds::title);
    if (meeting.title.isEmpty()) meeting.title = QStringLiteral(u"Встреча");
    // Cut before the loop, so that names past the bound are not cleaned in vain.
    if (meeting.attendees.size() > bounds::attendees) meeting.attendees.resize(bounds::attendees);
    for (QString& a : meeting.attendees) a = outsideText(a, bounds::name);
    for (QString& key : meeting.series) key = boundedKey(key);
    return meeting;
}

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
