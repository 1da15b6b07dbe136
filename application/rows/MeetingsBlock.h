#pragma once

#include "Meeting.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace zelmor {

class CalendarWatcher;

// What the meetings block shows of the calendar watcher and the model: its state, the header's
// count, the empty day's lines and one card per meeting of today with its action. Main thread.
class MeetingsBlock : public QObject {
    Q_OBJECT
    // MeetingsBlock is the view's name.
    QML_NAMED_ELEMENT(MeetingsBlockState)
    QML_UNCREATABLE("made by the view's owner")
    Q_PROPERTY(QObject* calendar READ calendarObject WRITE setCalendarObject NOTIFY changed)
    // The model's armed meeting (a Meeting or null), whether it is busy and whether it records.
    Q_PROPERTY(QVariant armed READ armedValue WRITE setArmedValue NOTIFY changed)
    Q_PROPERTY(bool busy MEMBER busy_ WRITE setBusy NOTIFY changed)
    Q_PROPERTY(bool recording MEMBER recording_ WRITE setRecording NOTIFY changed)
    // "connect" (access not determined), "closed" (any refusal) or "full".
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    // Why the last "Подключить календарь" gave no calendars; empty otherwise.
    Q_PROPERTY(QString connectProblem READ connectProblem NOTIFY changed)
    // The number of today's meetings from two on; empty otherwise.
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    // The second line of an empty day.
    Q_PROPERTY(QString sourcesText READ sourcesText NOTIFY changed)
    // [{index, timeText, started, title, chips: [names], attendees: [all], moreText, action}],
    // action "record", "armed" or "remind".
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(bool canRecord READ canRecord NOTIFY changed)
    // Height of the expanded list in points: 112 a meeting, at most 330.
    Q_PROPERTY(int listHeight READ listHeight NOTIFY changed)

public:
    using Clock = std::function<QDateTime()>;
    explicit MeetingsBlock(QObject* parent = nullptr);

    QObject* calendarObject() const;
    void setCalendarObject(QObject* calendar);
    void setCalendar(CalendarWatcher* calendar);
    QVariant armedValue() const { return armed_ ? QVariant::fromValue(*armed_) : QVariant(); }
    void setArmedValue(const QVariant& meeting);
    void setBusy(bool busy);
    void setRecording(bool recording);
    void setClock(Clock clock) { clock_ = std::move(clock); }

    QString state() const;
    bool refreshing() const;
    QString countText() const;
    QString sourcesText() const;
    QVariantList cards() const;
    bool canRecord() const { return !busy_ && !recording_; }
    int listHeight() const;

    // The pieces for one state of the watcher, for tests and the properties above.
    static QString stateOf(int status);
    static QString sourcesTextOf(const QStringList& sources);
    static QVariantMap card(const Meeting& meeting, const std::optional<Meeting>& armed, const QDateTime& now);

    // "Записать" and "Напомнить, когда начнётся" on the card of today's meeting `index`.
    std::function<void(const Meeting&)> onRecord;
    std::function<void(const Meeting&)> onArm;
    Q_INVOKABLE void record(int index);
    Q_INVOKABLE void arm(int index);
    // The block comes on screen / the refresh button / "Подключить календарь".
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void connectCalendar();
    // Empty before a press, while it runs and once the calendars answer.
    QString connectProblem() const;

Q_SIGNALS:
    void changed();
    void recordRequested(const QVariant& meeting);
    void armRequested(const QVariant& meeting);

private:
    std::optional<Meeting> meetingAt(int index) const;
    QCoro::Task<> connectAndTell();
    void setConnectProblem(const QString& problem);

    QPointer<CalendarWatcher> calendar_;
    std::optional<Meeting> armed_;
    bool busy_ = false;
    bool recording_ = false;
    Clock clock_;
    QString connectProblem_;
};

}  // namespace zelmor
