#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <optional>

namespace zelmor {

// One calendar event as the rest of the program sees it.
struct Meeting {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QDateTime start MEMBER start CONSTANT)
    Q_PROPERTY(QDateTime end MEMBER end CONSTANT)
    Q_PROPERTY(QString service READ serviceText CONSTANT)
    Q_PROPERTY(QStringList attendees MEMBER attendees CONSTANT)
    Q_PROPERTY(QStringList series MEMBER series CONSTANT)

public:
    // Stable across reads: the calendar's id, "/" and the event's UID, then "/" and the
    // instance's recurrence id for an instance of a series; without a UID, the calendar's id,
    // "/" and a hash of calendar, start, end and title.
    QString id;
    QString title;  // "Встреча" for an event without a title
    QDateTime start;
    QDateTime end;
    std::optional<QString> service;  // the call service the event links to
    QStringList attendees;           // the other participants' names, else their bare addresses
    QStringList series;              // keys shared by the occurrences of one recurring meeting

    QString serviceText() const { return service.value_or(QString()); }

    friend bool operator==(const Meeting&, const Meeting&) = default;
};

// The meeting as it may enter the program, from the calendar or any other source: its title and
// attendees cleaned of hidden characters and cut to their bounds (an empty title is "Встреча"),
// at most bounds::attendees attendees, and its identifier and series keys within boundedKey.
Meeting boundedMeeting(Meeting meeting);

// A key that is compared, never shown (an event's identifier, a series key): as it is up to 256
// UTF-16 units, else "#" and the SHA-256 of its UTF-8 in hexadecimal, so that keys stay apart and
// stable from read to read without growing with what a calendar holds.
QString boundedKey(const QString& key);

// Call words at the start of a word of a meeting's title, in any case and any script.
const QRegularExpression& callKeywordPattern();

// A meeting counts as a call when it has a call service, an attendee, or a title with a call word.
bool countsAsCall(const Meeting& meeting);

}  // namespace zelmor

Q_DECLARE_METATYPE(zelmor::Meeting)
