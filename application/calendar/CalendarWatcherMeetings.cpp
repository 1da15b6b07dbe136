/*
 * Turns a calendar event into a Meeting, or into nothing when it is all-day, cancelled or declined
 * by the user. meeting() joins the event's URL, location and notes into one text, looks for a
 * known service in it, and only after finding one searches the text for that link. The identifier
 * comes from stableId(), the series keys from the UID and from title plus link. The result passes
 * through boundedMeeting() before it leaves.
 */
#include "CalendarWatcher.h"

#include "OutsideText.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace zelmor {

namespace {

// The links of a text in order of appearance: anything with a scheme and "//", and hosts that
// begin with "www.". Punctuation that closes a sentence is not part of a link.
QList<QUrl> linksIn(const QString& text) {
    static const QRegularExpression link(
        QStringLiteral("(?:\\b[a-z][a-z0-9+.-]*://|\\bwww\\.)[^\\s<>\"'«»]+"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QList<QUrl> links;
    for (auto it = link.globalMatch(text); it.hasNext();) {
        QString found = it.next().captured();
        while (!found.isEmpty() && QStringLiteral(".,;:!?").contains(found.back())) found.chop(1);
        if (found.endsWith(QLatin1Char(')')) && !found.contains(QLatin1Char('('))) found.chop(1);
        // Without a scheme QUrl would read the string as a relative path with an empty host, and
        // serviceLink() builds its result from the host.
        if (found.startsWith(QStringLiteral("www."), Qt::CaseInsensitive)) found.prepend(QStringLiteral("http://"));
        const QUrl url(found, QUrl::StrictMode);
        if (url.isValid()) links.append(url);
    }
    return links;
}

QString stableId(const calendar::Event& e) {
    if (!e.uid.isEmpty()) {
        QString id = e.calendarId + QLatin1Char('/') + e.uid;
        if (!e.recurrenceId.isEmpty()) id += QLatin1Char('/') + e.recurrenceId;
        return id;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& part : {e.calendarId, QString::number(e.start.toMSecsSinceEpoch()),
                                QString::number(e.end.toMSecsSinceEpoch()), e.title.value_or(QString())}) {
        hash.addData(part.toUtf8());
        // The zero byte marks where a part ends, so that "1" and "23" hash differently from "12"
        // and "3". Its length is given because the byte would otherwise end the string.
        hash.addData(QByteArrayView("\0", 1));
    }
    return e.calendarId + QLatin1Char('/') + QString::fromLatin1(hash.result().toHex().left(32));
}

}  // namespace

const QList<CalendarWatcher::Service>& CalendarWatcher::meetingServices() {
    static const QList<Service> services = {
        {QStringLiteral("meet.google.com"), QStringLiteral("Meet")},
        {QStringLiteral("zoom.us"), QStringLiteral("Zoom")},
        {QStringLiteral("teams.microsoft.com"), QStringLiteral("Teams")},
        {QStringLiteral("teams.live.com"), QStringLiteral("Teams")},
        {QStringLiteral("telemost.yandex.ru"), QStringLiteral("Телемост")},
        {QStringLiteral("facetime.apple.com"), QStringLiteral("FaceTime")},
        {QStringLiteral("webex.com"), QStringLiteral("Webex")},
        {QStringLiteral("whereby.com"), QStringLiteral("Whereby")},
        {QStringLiteral("app.slack.com/huddle/"), QStringLiteral("Slack")},
        {QStringLiteral("t.me/"), QStringLiteral("Telegram")},
        {QStringLiteral("ktalk.ru"), QStringLiteral("Толк")},
    };
    return services;
}

std::optional<QString> CalendarWatcher::serviceName(const QString& text) {
    // The table's order decides, not the text's: a text with a Zoom link before a Meet link gives
    // "Meet".
    for (const Service& s : meetingServices())
        if (text.contains(s.fragment, Qt::CaseInsensitive)) return s.name;
    return std::nullopt;
}

std::optional<QString> CalendarWatcher::serviceLink(const QString& text) {
    for (const QUrl& url : linksIn(text)) {
        if (!serviceName(url.toString(QUrl::FullyEncoded))) continue;
        return url.host(QUrl::FullyEncoded) + url.path(QUrl::FullyEncoded);
    }
    return std::nullopt;
}

std::optional<Meeting> CalendarWatcher::meeting(const calendar::Event& event) {
    using Kind = calendar::Attendee::Kind;
    if (event.allDay || event.cancelled) return std::nullopt;
    const bool declined = std::any_of(event.attendees.begin(), event.attendees.end(),
                                      [](const calendar::Attendee& a) { return a.currentUser && a.declined; });
    if (declined) return std::nullopt;

    QStringList parts;
    // serviceLink() takes the first fitting link, so this order ranks the URL over the location
    // and the location over the notes. The joining space keeps a link from running into the next
    // field.
    for (const std::optional<QString>& part : {event.url, event.location, event.notes})
        if (part && !part->isEmpty()) parts.append(*part);
    const QString text = parts.join(QLatin1Char(' '));

    Meeting m;
    m.id = stableId(event);
    // An invitation from anyone can fill the event's texts: the title is bounded before the series
    // key is made of it, and boundedMeeting takes care of the rest.
    const QString title = outsideText(event.title.value_or(QString()), bounds::title);
    m.title = title.isEmpty() ? QStringLiteral("Встреча") : title;
    m.start = event.start;
    m.end = event.end;
    m.service = serviceName(text);
    for (const calendar::Attendee& a : event.attendees) {
        // An event with just the user and a room ends with an empty list, and so cannot count as a
        // call by its attendees.
        if (a.currentUser || a.kind == Kind::Room || a.kind == Kind::Resource) continue;
        if (a.name && !a.name->isEmpty()) {
            m.attendees.append(*a.name);
        } else {
            // Scheme names are caseless: servers write "MAILTO:" too.
            m.attendees.append(QString(a.url).remove(QStringLiteral("mailto:"), Qt::CaseInsensitive));
        }
    }
    // Two keys can tie meetings together: occurrences share the UID, and events with different
    // UIDs may still agree on title and link, as in "sync zoom.us/j/123". Lower case makes "Sync"
    // and "SYNC" equal there.
    if (!event.uid.isEmpty()) m.series.append(event.uid);
    // Without a service in the whole text no link can have one: the link detector is spared.
    if (m.service)
        if (const std::optional<QString> link = serviceLink(text))
            m.series.append(title.toLower() + QLatin1Char(' ') + *link);
    return boundedMeeting(std::move(m));
}

}  // namespace zelmor
