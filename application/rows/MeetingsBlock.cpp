/*
 * Turns a calendar watcher and three values set from outside (armed meeting, busy, recording) into
 * the strings, cards and height the view binds to. Nothing derived is cached: the getters compute
 * from the current fields and watcher, and one shared changed() signal makes the view read them
 * again. Presses go the other way, by card index, to a callback and then a signal. Connecting the
 * calendar runs as a coroutine whose outcome lands in the connect problem.
 */
#include "MeetingsBlock.h"

#include "CalendarWatcher.h"
#include "TextHelpers.h"

#include <algorithm>

namespace zelmor {

MeetingsBlock::MeetingsBlock(QObject* parent)
    : QObject(parent), clock_([] { return QDateTime::currentDateTime(); }) {}

QObject* MeetingsBlock::calendarObject() const { return calendar_.data(); }

void MeetingsBlock::setCalendarObject(QObject* calendar) { setCalendar(qobject_cast<CalendarWatcher*>(calendar)); }

void MeetingsBlock::setCalendar(CalendarWatcher* calendar) {
    if (calendar == calendar_) return;
    // The old watcher may live on, so its connections are cut first; otherwise its signals would
    // still reach the view through changed().
    if (calendar_) disconnect(calendar_, nullptr, this, nullptr);
    calendar_ = calendar;
    if (calendar) {
        for (auto signal : {&CalendarWatcher::statusChanged, &CalendarWatcher::todayChanged,
                            &CalendarWatcher::sourcesChanged, &CalendarWatcher::refreshingChanged})
            connect(calendar, signal, this, &MeetingsBlock::changed);
    }
    Q_EMIT changed();
}

void MeetingsBlock::setArmedValue(const QVariant& meeting) {
    std::optional<Meeting> armed;
    // A variant that holds no Meeting, such as an empty one, clears the armed meeting.
    if (meeting.canConvert<Meeting>()) armed = meeting.value<Meeting>();
    if (armed == armed_) return;
    armed_ = std::move(armed);
    Q_EMIT changed();
}

void MeetingsBlock::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    Q_EMIT changed();
}

void MeetingsBlock::setRecording(bool recording) {
    if (recording == recording_) return;
    recording_ = recording;
    Q_EMIT changed();
}

QString MeetingsBlock::stateOf(int status) {
    if (status == CalendarWatcher::NotDetermined) return QStringLiteral("connect");
    if (status == CalendarWatcher::FullAccess) return QStringLiteral("full");
    return QStringLiteral("closed");
}

// Without a watcher the block reads as access not determined, hence "connect".
QString MeetingsBlock::state() const { return stateOf(calendar_ ? calendar_->status() : CalendarWatcher::NotDetermined); }
bool MeetingsBlock::refreshing() const { return calendar_ && calendar_->refreshing(); }

QString MeetingsBlock::countText() const {
    const qsizetype n = calendar_ ? calendar_->today().size() : 0;
    return n >= 2 ? QString::number(n) : QString();
}

QString MeetingsBlock::sourcesTextOf(const QStringList& sources) {
    if (sources.isEmpty()) return QStringLiteral(u"В календарях этого компьютера нет ни одного календаря");
    return QStringLiteral(u"Смотрю в календарях этого компьютера: ") + sources.join(QStringLiteral(u" · "));
}

QString MeetingsBlock::sourcesText() const { return sourcesTextOf(calendar_ ? calendar_->sources() : QStringList()); }

QVariantMap MeetingsBlock::card(const Meeting& m, const std::optional<Meeting>& armed, const QDateTime& now) {
    const bool started = m.start <= now;
    QString time = shortTimeText(m.start.toLocalTime().time()) + QStringLiteral(u"–") +
                   shortTimeText(m.end.toLocalTime().time());
    if (m.service) time += QStringLiteral(u" · ") + *m.service;
    // With five attendees the chips are the first three and the rest becomes "+2"; with three or
    // fewer that text is empty.
    const QStringList chips = m.attendees.mid(0, 3);
    const qsizetype more = m.attendees.size() - chips.size();
    QString action = QStringLiteral("remind");
    // A started meeting offers recording even if it is armed, and a start equal to now counts as
    // started. An unset `armed` never equals a meeting.
    if (started) action = QStringLiteral("record");
    else if (armed == m) action = QStringLiteral("armed");
    return {{QStringLiteral("timeText"), time},
            {QStringLiteral("started"), started},
            {QStringLiteral("title"), m.title},
            {QStringLiteral("chips"), chips},
            {QStringLiteral("attendees"), m.attendees},
            {QStringLiteral("moreText"), more > 0 ? QStringLiteral("+") + QString::number(more) : QString()},
            {QStringLiteral("action"), action}};
}

QVariantList MeetingsBlock::cards() const {
    if (!calendar_) return {};
    // Read once, so that every card is judged against the same instant.
    const QDateTime now = clock_();
    QVariantList out;
    int index = 0;
    for (const Meeting& m : calendar_->today()) {
        QVariantMap c = card(m, armed_, now);
        c.insert(QStringLiteral("index"), index++);
        out << c;
    }
    return out;
}

int MeetingsBlock::listHeight() const {
    const qsizetype n = calendar_ ? calendar_->today().size() : 0;
    // Two meetings give 224; three would be 336 and are capped at 330.
    return int(std::min<qsizetype>(n * 112, 330));
}

// Returns a copy, so the meeting stays valid in the handlers even if they make the watcher change
// its list. An index outside today's list gives none, and the press then does nothing.
std::optional<Meeting> MeetingsBlock::meetingAt(int index) const {
    if (!calendar_ || index < 0 || index >= calendar_->today().size()) return std::nullopt;
    return calendar_->today().at(index);
}

void MeetingsBlock::record(int index) {
    if (!canRecord()) return;
    if (const auto m = meetingAt(index)) {
        if (onRecord) onRecord(*m);
        Q_EMIT recordRequested(QVariant::fromValue(*m));
    }
}

void MeetingsBlock::arm(int index) {
    if (const auto m = meetingAt(index)) {
        if (onArm) onArm(*m);
        Q_EMIT armRequested(QVariant::fromValue(*m));
    }
}

void MeetingsBlock::appeared() {
    if (calendar_) calendar_->reload(false);
}

void MeetingsBlock::refresh() {
    if (calendar_ && !calendar_->refreshing()) calendar_->reload(true);
}

void MeetingsBlock::connectCalendar() {
    if (!calendar_) return;
    setConnectProblem({});
    // A dropped task runs on to its end.
    QCoro::Task<> running = connectAndTell();
}

QCoro::Task<> MeetingsBlock::connectAndTell() {
    // The block can be destroyed or given another watcher while the request waits, so both are
    // held weakly across the co_await.
    QPointer<MeetingsBlock> self(this);
    QPointer<CalendarWatcher> calendar = calendar_;
    bool failed = false;
    try {
        QCoro::Task<> asking = calendar->requestAccess();
        co_await std::move(asking);
    } catch (...) {
        failed = true;
    }
    // `self` is tested first because calendar_ is a member of the block. An answer for a watcher
    // since replaced is dropped.
    if (!self || !calendar || calendar != calendar_) co_return;
    if (failed || calendar->status() != CalendarWatcher::FullAccess) setConnectProblem(CalendarWatcher::unavailableText());
}

// The stored text is kept but shown only in the "connect" state: once a refusal moves the state to
// "closed", this reads empty.
QString MeetingsBlock::connectProblem() const { return state() == QLatin1String("connect") ? connectProblem_ : QString(); }

void MeetingsBlock::setConnectProblem(const QString& problem) {
    if (problem == connectProblem_) return;
    connectProblem_ = problem;
    Q_EMIT changed();
}

}  // namespace zelmor
