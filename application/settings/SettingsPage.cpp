/*
 * Gives the settings view its values and passes the user's changes on to the settings and the
 * calendar watcher. The page keeps no copy of those settings: a setter writes through, and the
 * change comes back as a signal that makes the view read again. What it does hold is the groups
 * the user opened or closed, the state of the hot keys and the last connection problem. Connecting
 * to the calendars is a coroutine that may outlive the page.
 */
#include "SettingsPage.h"

#include "CalendarWatcher.h"
#include "Settings.h"

#include <QPointer>
#include <algorithm>

namespace zelmor {

namespace {

// A group is open by itself while it holds fewer calendars than this.
constexpr qsizetype closedFrom = 7;

// An empty result means the key works, and the view gets it as the row's problem text. The switch
// has no default, so a compiler can warn when a new state lacks a text.
QString keyProblem(SettingsPage::KeyState state) {
    switch (state) {
    case SettingsPage::KeyState::Registered:
        return {};
    case SettingsPage::KeyState::Taken:
        return QStringLiteral(u"Не работает: это сочетание заняла другая программа");
    case SettingsPage::KeyState::NoDisplay:
        return QStringLiteral(u"Не работает: без X11 (в чистом Wayland) глобальные клавиши недоступны");
    case SettingsPage::KeyState::NoDesktopKeys:
        return QStringLiteral(u"Не работает: этот рабочий стол Wayland не даёт программам глобальных клавиш");
    case SettingsPage::KeyState::Refused:
        return QStringLiteral(u"Не работает: рабочий стол не назначил эти клавиши");
    case SettingsPage::KeyState::Lost:
        return QStringLiteral(u"Не работает: портал рабочего стола снял клавиши, назначаю их заново");
    }
    return {};
}

}  // namespace

SettingsPage::SettingsPage(Settings& settings, CalendarWatcher& calendar, QObject* parent)
    : QObject(parent), settings_(settings), calendar_(calendar) {
    // Signals are joined to signals, so the page reports a change whoever made it. The loop needs
    // the listed signals to share one type, since they form one initializer list. One notify
    // signal serves all four settings: a change of the language makes a view read the three
    // switches again too.
    for (auto signal : {&Settings::detectCallsChanged, &Settings::showIdleIslandChanged, &Settings::autoTranscribeChanged,
                        &Settings::languageChanged})
        connect(&settings_, signal, this, &SettingsPage::settingsChanged);
    for (auto signal : {&CalendarWatcher::statusChanged, &CalendarWatcher::calendarsChanged, &CalendarWatcher::offChanged})
        connect(&calendar_, signal, this, &SettingsPage::calendarChanged);
}

bool SettingsPage::detectCalls() const { return settings_.detectCalls(); }
// Like the other setters here, this emits nothing itself; the view hears of the change through the
// settings' own signal, joined in the constructor.
void SettingsPage::setDetectCalls(bool on) { settings_.setDetectCalls(on); }
bool SettingsPage::showIdleIsland() const { return settings_.showIdleIsland(); }
void SettingsPage::setShowIdleIsland(bool on) { settings_.setShowIdleIsland(on); }
bool SettingsPage::autoTranscribe() const { return settings_.autoTranscribe(); }
void SettingsPage::setAutoTranscribe(bool on) { settings_.setAutoTranscribe(on); }
QString SettingsPage::language() const { return settings_.language(); }
void SettingsPage::setLanguage(const QString& language) { settings_.setLanguage(language); }

// The divider passes a null value, which becomes an invalid QVariant. The null test must come
// before fromLatin1, because QString would turn a null pointer into a null string and the divider
// would then carry a value.
QVariantList SettingsPage::languages() {
    auto entry = [](const char16_t* text, const char* value) {
        return QVariantMap{{QStringLiteral("text"), QString::fromUtf16(text)},
                           {QStringLiteral("value"), value ? QVariant(QString::fromLatin1(value)) : QVariant()}};
    };
    return {entry(u"Русский", "ru"), entry(u"Английский", "en"), entry(u"", nullptr),
            entry(u"Определять автоматически", "auto")};
}

QString SettingsPage::access() const {
    switch (calendar_.status()) {
    case CalendarWatcher::NotDetermined:
        return QStringLiteral("ask");
    case CalendarWatcher::FullAccess:
        return QStringLiteral("granted");
    // Any status besides the two above counts as closed, including one added to the watcher later.
    default:
        return QStringLiteral("closed");
    }
}

// Builds the groups afresh on each read from the watcher's calendars, its set of switched-off ids
// and the user's choices in opened_. Nothing is cached, so whatever changes one of the three must
// lead to calendarChanged.
QVariantList SettingsPage::groups() const {
    QVariantList out;
    if (calendar_.status() != CalendarWatcher::FullAccess) return out;
    // Accounts in plain code-point order, each keeping the watcher's order of its calendars.
    std::map<QString, std::vector<const CalendarInfo*>> byAccount;
    for (const CalendarInfo& c : calendar_.calendars()) byAccount[c.account].push_back(&c);
    const std::set<QString>& off = calendar_.off();
    for (const auto& [account, list] : byAccount) {
        QVariantList calendars;
        qsizetype on = 0;
        for (const CalendarInfo* c : list) {
            // The watcher keeps the ids that are off, so a calendar it has not met before starts
            // as on.
            const bool enabled = !off.count(c->id);
            // Adds 1 for true and 0 for false: five calendars with two switched off give "3 из 5".
            on += enabled;
            calendars.append(QVariantMap{{QStringLiteral("id"), c->id},
                                         {QStringLiteral("title"), c->title},
                                         {QStringLiteral("color"), c->color},
                                         {QStringLiteral("on"), enabled}});
        }
        const auto chosen = opened_.find(account);
        // The user's choice wins over the size rule. Without one, a group of six calendars starts
        // open and a group of seven starts closed.
        const bool open = chosen != opened_.end() ? chosen->second : qsizetype(list.size()) < closedFrom;
        out.append(QVariantMap{{QStringLiteral("account"), account},
                               {QStringLiteral("count"), QStringLiteral("%1 из %2").arg(on).arg(qsizetype(list.size()))},
                               {QStringLiteral("open"), open},
                               {QStringLiteral("calendars"), calendars}});
    }
    return out;
}

QString SettingsPage::calendarNote() const {
    if (calendar_.status() != CalendarWatcher::FullAccess) return {};
    // Having access but no calendars is a case of its own: the user is told to add an account,
    // since there is nothing to switch on or off.
    if (calendar_.calendars().isEmpty())
        return QStringLiteral(u"На этом компьютере нет календарей. Добавь аккаунт в сетевых учётных записях системы "
                              u"или в программе календаря.");
    return QStringLiteral(u"Выключенные не попадают во «Встречи сегодня», напоминания и названия звонков. "
                          u"Нет нужного? Добавь его в сетевых учётных записях системы или в программе календаря.");
}

void SettingsPage::connectCalendars() {
    // Clears the message of the previous try first, so that it does not stay on screen while the
    // new one runs.
    setConnectProblem({});
    // A dropped task runs on to its end.
    QCoro::Task<> running = connectAndTell();
}

// Asks for access, waits, and then judges by the watcher's status, not only by whether the request
// threw. Exceptions end here because the caller drops the task and nobody would receive them.
QCoro::Task<> SettingsPage::connectAndTell() {
    // The page can be destroyed while the request is pending. After the co_await, no member may be
    // touched before this pointer is tested.
    QPointer<SettingsPage> self(this);
    bool failed = false;
    try {
        QCoro::Task<> asking = calendar_.requestAccess();
        co_await std::move(asking);
    } catch (...) {
        failed = true;
    }
    if (!self) co_return;
    // A request that ends without an exception but leaves the status short of full access is
    // reported just like one that threw.
    if (failed || calendar_.status() != CalendarWatcher::FullAccess) setConnectProblem(CalendarWatcher::unavailableText());
}

// The stored text shows only while the row still offers the button. If access is granted or closed
// later by another route, the text disappears without being cleared, as a status change also emits
// calendarChanged.
QString SettingsPage::connectProblem() const { return access() == QLatin1String("ask") ? connectProblem_ : QString(); }

void SettingsPage::setConnectProblem(const QString& problem) {
    if (problem == connectProblem_) return;
    connectProblem_ = problem;
    // connectProblem shares its notify signal with the calendar properties, so the groups and the
    // note are read again as well.
    Q_EMIT calendarChanged();
}

void SettingsPage::setCalendarOn(const QString& id, bool on) { calendar_.setEnabled(id, on); }

// Compares with the stored choice and not with the size rule, so a first choice is kept even when
// it matches the default. A group of six set to open here stays open when it grows to seven.
void SettingsPage::setGroupOpen(const QString& account, bool open) {
    const auto it = opened_.find(account);
    if (it != opened_.end() && it->second == open) return;
    opened_[account] = open;
    Q_EMIT calendarChanged();
}

// Takes both keys in one call, so the view gets a single signal and never sees one key updated and
// the other still old.
void SettingsPage::setHotKeys(KeyState record, KeyState island, const QString& recordTrigger, const QString& islandTrigger) {
    if (record == recordKey_ && island == islandKey_ && recordTrigger == recordTrigger_ && islandTrigger == islandTrigger_)
        return;
    recordKey_ = record;
    islandKey_ = island;
    recordTrigger_ = recordTrigger;
    islandTrigger_ = islandTrigger;
    Q_EMIT hotKeysChanged();
}

// The order of the rows is fixed: recording first, then the island. A trigger reported by the
// desktop replaces the built-in combination in the text, whatever the key's state is.
QVariantList SettingsPage::hotKeys() const {
    auto row = [](const char16_t* title, const char* keys, const QString& trigger, KeyState state) {
        return QVariantMap{{QStringLiteral("title"), QString::fromUtf16(title)},
                           {QStringLiteral("keys"), trigger.isEmpty() ? QString::fromLatin1(keys) : trigger},
                           {QStringLiteral("problem"), keyProblem(state)}};
    };
    return {row(u"Начать и остановить запись", "Ctrl+Alt+Super+R", recordTrigger_, recordKey_),
            row(u"Развернуть остров", "Ctrl+Alt+Super+G", islandTrigger_, islandKey_)};
}

// The property is CONSTANT and has no notify signal, so these texts must not change while the
// program runs.
QVariantMap SettingsPage::texts() {
    return {
        {QStringLiteral("recording"), QStringLiteral(u"Запись")},
        {QStringLiteral("detectCalls"), QStringLiteral(u"Предлагать запись, когда начался звонок")},
        {QStringLiteral("showIdleIsland"), QStringLiteral(u"Показывать остров, когда запись не идёт")},
        {QStringLiteral("transcription"), QStringLiteral(u"Расшифровка")},
        {QStringLiteral("autoTranscribe"), QStringLiteral(u"Расшифровывать сразу после остановки")},
        {QStringLiteral("language"), QStringLiteral(u"Язык")},
        {QStringLiteral("calendar"), QStringLiteral(u"Календарь")},
        {QStringLiteral("remind"), QStringLiteral(u"Напоминать о встречах")},
        {QStringLiteral("connect"), QStringLiteral(u"Подключить")},
        {QStringLiteral("granted"), QStringLiteral(u"Подключён")},
        {QStringLiteral("closed"), QStringLiteral(u"Доступ закрыт в Системных настройках")},
        {QStringLiteral("hotKeys"), QStringLiteral(u"Горячие клавиши")},
    };
}

}  // namespace zelmor
