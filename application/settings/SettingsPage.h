#pragma once

#include <QCoroTask>
#include <QObject>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <map>

namespace zelmor {

class CalendarWatcher;
class Settings;

// The general settings page's state: the four settings of the application model, the calendar
// access row, one group of switches per calendar account, and the two hot keys with whether
// they could be registered. Every setting is written through at once. Main thread.
class SettingsPage : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool detectCalls READ detectCalls WRITE setDetectCalls NOTIFY settingsChanged)
    Q_PROPERTY(bool showIdleIsland READ showIdleIsland WRITE setShowIdleIsland NOTIFY settingsChanged)
    Q_PROPERTY(bool autoTranscribe READ autoTranscribe WRITE setAutoTranscribe NOTIFY settingsChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY settingsChanged)
    Q_PROPERTY(QVariantList languages READ languages CONSTANT)
    Q_PROPERTY(QString access READ access NOTIFY calendarChanged)
    Q_PROPERTY(QVariantList groups READ groups NOTIFY calendarChanged)
    Q_PROPERTY(QString calendarNote READ calendarNote NOTIFY calendarChanged)
    Q_PROPERTY(QString connectProblem READ connectProblem NOTIFY calendarChanged)
    Q_PROPERTY(QVariantList hotKeys READ hotKeys NOTIFY hotKeysChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    // What became of one hot key's registration.
    enum class KeyState { Registered, Taken, NoDisplay, NoDesktopKeys, Refused, Lost };

    // `settings` and `calendar` are the application model's. Both must outlive the page, which
    // follows what changes in them, wherever the change was made.
    SettingsPage(Settings& settings, CalendarWatcher& calendar, QObject* parent = nullptr);

    bool detectCalls() const;
    void setDetectCalls(bool on);
    bool showIdleIsland() const;
    void setShowIdleIsland(bool on);
    bool autoTranscribe() const;
    void setAutoTranscribe(bool on);
    QString language() const;
    void setLanguage(const QString& language);
    // The picker's entries in order: text and value; the divider is an entry without a value.
    static QVariantList languages();

    // The access row: "ask" (the button "Подключить"), "granted" or "closed".
    QString access() const;
    // With access only, one per account sorted by the account's code points: account, count
    // ("3 из 5"), open, and its calendars (id, title, color, on).
    QVariantList groups() const;
    // The note under the groups; empty without access.
    QString calendarNote() const;
    // "Подключить": connects to the calendars again; when they stay unreadable, connectProblem
    // says so.
    Q_INVOKABLE void connectCalendars();
    // Why the last "Подключить" gave no calendars; empty before a press, while it runs and once
    // the calendars answer.
    QString connectProblem() const;
    Q_INVOKABLE void setCalendarOn(const QString& id, bool on);
    // The user opened or closed an account's group; that choice then holds for it.
    Q_INVOKABLE void setGroupOpen(const QString& account, bool open);

    // The registration of the two hot keys, as the application core made it, with the keys that
    // trigger each where the desktop chose them (empty: ours).
    void setHotKeys(KeyState record, KeyState island, const QString& recordTrigger = {}, const QString& islandTrigger = {});
    // Per key: title, keys, and the problem text when it could not be registered.
    QVariantList hotKeys() const;

    static QVariantMap texts();

Q_SIGNALS:
    void settingsChanged();
    void calendarChanged();
    void hotKeysChanged();

private:
    QCoro::Task<> connectAndTell();
    void setConnectProblem(const QString& problem);

    Settings& settings_;
    CalendarWatcher& calendar_;
    std::map<QString, bool> opened_;  // by account, once the user chose
    KeyState recordKey_ = KeyState::Registered;
    KeyState islandKey_ = KeyState::Registered;
    QString recordTrigger_, islandTrigger_;
    QString connectProblem_;
};

}  // namespace zelmor
