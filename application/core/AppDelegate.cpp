/*
 * Connects the application model with the desktop: tray icon, history window, island, hot keys,
 * recovery and quitting. launch() builds these around the model and starts it. Hot keys come from
 * X11 or from the desktop portal, and both ways report through keysAre() and act through hotKey().
 * The menu, the TERM signal and Quit events meet in requestQuit(), which starts quitting() once;
 * that coroutine ends the recording and the helpers before the application may go. The coroutines
 * check a QPointer after waiting, since this object may be gone by then.
 */
#include "AppDelegate.h"

#include "AppModel.h"
#include "Background.h"
#include "CallRecord.h"
#include "CoreLog.h"
#include "DebugChannel.h"
#include "ErrorText.h"
#include "GlobalShortcuts.h"
#include "Helpers.h"
#include "IslandPanel.h"
#include "HotKeys.h"
#include "Paths.h"
#include "StatusItem.h"
#include "TermSignal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QStandardPaths>
#include <QDir>
#include <QPointer>
#include <QUrl>

namespace zelmor {

namespace {

// X11 keysyms of Latin letters equal their character codes: these are lower-case r and g.
constexpr unsigned keysymR = 0x72, keysymG = 0x67;

}  // namespace

AppDelegate::AppDelegate(AppServices services, ViewFactories views, QObject* parent)
    : QObject(parent), model_(std::make_unique<AppModel>(std::move(services))), views_(std::move(views)) {}

// The recovery's worker may still compress a cut-off recording: it ends before the recorder goes.
AppDelegate::~AppDelegate() { recovery_.waitForDone(); }

void AppDelegate::launch() {
    const QPointer<AppDelegate> self(this);
    StatusItem::Actions actions;
    actions.toggle = [this] { toggleRecording(); };
    actions.openWindow = [this] { showWindow(std::nullopt); };
    actions.history = [this] { model_->prompts().show(IslandPanel::history()); };
    actions.settings = [this] {
        if (model_->openPage) model_->openPage(QStringLiteral("#settings"));
    };
    actions.openFolder = [this] { openFolder(); };
    actions.quit = [this] { requestQuit(); };
    // While a start runs the toggle stops: its title says so.
    status_ = new StatusItem(std::move(actions), [this] { return model_->recording().isRecording() || model_->recording().isStarting(); },
                             this);

    // The window has to come before registerHotKeys(): keysAre() passes the key states on only if
    // transcript_ is set, and the X11 way reports them just once.
    if (views_.makeWindow) transcript_ = views_.makeWindow(*model_);
    model_->openTranscript = [self](const CallRecord& call) {
        if (self) self->showWindow(call.id());
    };
    model_->openPage = [self](const QString& anchor) {
        if (self) self->showWindow(anchor);
    };
    if (views_.makeIsland) island_ = views_.makeIsland(*model_);

    model_->start();
    // A quit that comes from outside the menu, such as the end of the session, takes the same way.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);

    const RecordingSession& session = model_->recording();
    const auto render = [this] { status_->render(model_->recording().isRecording(), model_->recording().elapsed()); };
    connect(&session, &RecordingSession::isRecordingChanged, status_, render);
    connect(&session, &RecordingSession::elapsedChanged, status_, render);
    // The signals come with changes, so the first state is drawn by hand.
    render();

    registerHotKeys();

    sigterm_ = new TermSignal(this);
    connect(sigterm_, &TermSignal::received, this, &AppDelegate::requestQuit);

    recoverAtLaunch();  // nobody awaits it

    if (paths::isDebug()) {
        debug_ = new DebugChannel(this);
        connect(debug_, &DebugChannel::received, this, [this](const QString& word) { model_->debug(word); });
    }
}

// The id is a call's identifier or a page anchor such as "#settings", since both model callbacks
// end here; the menu gives none.
void AppDelegate::showWindow(const std::optional<QString>& id) {
    if (transcript_) transcript_->show(id);
    // Traced in debug mode like the island's panels, so the debug words can be followed.
    if (!transcript_ || paths::isDebug()) logLine(coreLog(), QStringLiteral(u"окно истории: ") + id.value_or(QString()));
}

void AppDelegate::toggleRecording() { model_->toggleRecording(); }

void AppDelegate::hotKey(int id) {
    if (id == 1) return toggleRecording();
    IslandPrompts& prompts = model_->prompts();
    // The key works as a switch: with no panel shown it opens the recording panel, otherwise it
    // closes whichever is open.
    prompts.show(prompts.panel().kind == IslandPanel::Kind::none ? IslandPanel::record() : IslandPanel::none());
}

void AppDelegate::registerHotKeys() {
    // Either sign of Wayland is enough. Such sessions often offer an X11 display too, through
    // Xwayland, but a grab there misses keys pressed in native Wayland windows.
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return registerDesktopKeys();
    hotKeys_ = new x11::HotKeys(this);
    if (!hotKeys_->available()) {
        logLine(coreLog(), QStringLiteral(u"горячие клавиши не зарегистрированы: нет дисплея X11"));
        return keysAre({HotKeyState::Kind::NoDisplay}, {HotKeyState::Kind::NoDisplay});
    }
    connect(hotKeys_, &x11::HotKeys::pressed, this, &AppDelegate::hotKey);
    HotKeyState states[2];
    for (const auto& [id, keysym] : {std::pair{1, keysymR}, std::pair{2, keysymG}}) {
        // A non-zero status is a failure. Ids count from 1 and the array from 0, so a taken key 2
        // marks states[1]; a successful grab leaves the default kind.
        if (const int status = hotKeys_->grab(id, keysym)) {
            states[id - 1].kind = HotKeyState::Kind::Taken;
            logLine(coreLog(), QStringLiteral(u"горячая клавиша %1 занята (%2)").arg(id).arg(status));
        }
    }
    keysAre(states[0], states[1]);
}

void AppDelegate::keysAre(const HotKeyState& record, const HotKeyState& island) {
    if (transcript_) transcript_->hotKeysRegistered(record, island);
    // Without the tray the keys are the way in: the first word on them says whether there is one.
    if (keysKnown_) return;
    // The portal way reports again after a loss, so this marks the first report; later ones still
    // reach the window but not the log lines below.
    keysKnown_ = true;
    if (status_->trayAvailable()) return;
    const bool recordWorks = record.kind == HotKeyState::Kind::Registered;
    const bool islandWorks = island.kind == HotKeyState::Kind::Registered;
    const QString noTray = QStringLiteral(u"трея нет, значок не виден; ");
    if (recordWorks && islandWorks) return logLine(coreLog(), noTray + QStringLiteral(u"горячие клавиши работают"));
    if (!recordWorks && !islandWorks) return logLine(coreLog(), noTray + QStringLiteral(u"горячие клавиши не работают"));
    // Exactly one key works here. With key 1 taken and no trigger text for key 2, the line names
    // "Ctrl+Alt+Super+G".
    const HotKeyState& working = recordWorks ? record : island;
    const QString keys = !working.trigger.isEmpty() ? working.trigger
                         : recordWorks              ? QStringLiteral("Ctrl+Alt+Super+R")
                                                    : QStringLiteral("Ctrl+Alt+Super+G");
    logLine(coreLog(), noTray + QStringLiteral(u"работает только горячая клавиша ") + keys);
}

void AppDelegate::registerDesktopKeys() {
    desktopKeys_ = new portal::GlobalShortcuts(QDBusConnection::sessionBus(), this);
    // These two ids tie three places together and must agree in them: the bind() request, the
    // activated signal and the triggers map.
    const QString record = QStringLiteral("record"), island = QStringLiteral("island");
    connect(desktopKeys_, &portal::GlobalShortcuts::activated, this,
            [this, record](const QString& id) { hotKey(id == record ? 1 : 2); });
    connect(desktopKeys_, &portal::GlobalShortcuts::finished, this,
            [this, record, island](portal::GlobalShortcuts::Outcome outcome, const QVariantMap& triggers) {
                HotKeyState states[2];
                switch (outcome) {
                case portal::GlobalShortcuts::Outcome::Bound:
                    logLine(coreLog(), QStringLiteral(u"горячие клавиши назначены через портал рабочего стола"));
                    // An id absent from the map gives an empty trigger and leaves the kind alone.
                    states[0].trigger = triggers.value(record).toString();
                    states[1].trigger = triggers.value(island).toString();
                    break;
                case portal::GlobalShortcuts::Outcome::NoInterface:
                    logLine(coreLog(), QStringLiteral(u"горячие клавиши не зарегистрированы: рабочий стол Wayland не даёт глобальных клавиш"));
                    states[0].kind = states[1].kind = HotKeyState::Kind::NoDesktopKeys;
                    break;
                case portal::GlobalShortcuts::Outcome::Refused:
                    logLine(coreLog(), QStringLiteral(u"горячие клавиши не зарегистрированы: рабочий стол их не назначил"));
                    states[0].kind = states[1].kind = HotKeyState::Kind::Refused;
                    break;
                }
                keysAre(states[0], states[1]);
            });
    // A restarted portal, or one that closed the session, has forgotten the keys until they are
    // bound again.
    connect(desktopKeys_, &portal::GlobalShortcuts::lost, this, [this] {
        logLine(coreLog(), QStringLiteral(u"горячие клавиши не работают: портал рабочего стола их снял, назначаю заново"));
        keysAre({HotKeyState::Kind::Lost}, {HotKeyState::Kind::Lost});
    });
    // Called after the slots are connected, so that no answer comes before they listen. LOGO is
    // the shortcut notation's name for the Super key.
    desktopKeys_->bind({{record, QStringLiteral(u"Начать и остановить запись"), QStringLiteral("CTRL+ALT+LOGO+r")},
                        {island, QStringLiteral(u"Развернуть остров"), QStringLiteral("CTRL+ALT+LOGO+g")}});
}

void AppDelegate::openFolder() {
    const QString root = paths::recordingsRoot();
    // Before the first recording the folder may not exist yet, and the opener needs one to show.
    QDir().mkpath(root);
    showFolder(root);  // nobody awaits it; it catches its own failures
}

QCoro::Task<void> AppDelegate::showFolder(QString root) {
    const QPointer<AppDelegate> self(this);
    // The desktop's opener ends at once with a failure when nothing on the machine opens a
    // folder; one that opened it ends with success, or goes on running the file manager, which is
    // then left to it.
    bool failed = true;
    QString why = QStringLiteral(u"xdg-open не найден");
    // failed starts as true, so a missing opener, or an exception before the exit is judged, leads
    // to the notice below.
    try {
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (!opener.isEmpty()) {
            auto child = std::make_shared<ChildProcess>(opener, QStringList{QUrl::fromLocalFile(root).toString(QUrl::FullyEncoded)});
            child->setOutput(ChildProcess::Output::Null);
            Helpers::launch(child);
            QCoro::Task<bool> waiting = Helpers::waitForExit(child, std::chrono::seconds(10));
            const bool ended = co_await std::move(waiting);
            Helpers::forget(child);
            // A child still running after 10 s has ended == false and counts as success. Exit code
            // 0 does too, while code 3 or death by a signal is a failure.
            failed = ended && (child->endedBySignal() || child->terminationStatus() != 0);
            why = QStringLiteral(u"xdg-open: код %1").arg(child->terminationStatus());
        }
    } catch (...) {
        why = errorText(std::current_exception());
    }
    if (!failed || !self) co_return;
    logLine(coreLog(), QStringLiteral(u"папка с записями не открыта: ") + why);
    model_->setNotice(QStringLiteral(u"Папку с записями нечем открыть: не установлен файловый менеджер. Записи лежат в %1").arg(root));
    model_->prompts().show(IslandPanel::record());
}

QCoro::Task<void> AppDelegate::recoverAtLaunch() {
    const QPointer<AppDelegate> self(this);
    // Taken before the worker starts, so that its lambda needs no access to this object from the
    // other thread.
    RecorderService* recorder = &model_->recorder();
    QCoro::Task<int> recovering = inBackground(
        [recorder] {
            // An exception ends here as 0 recovered recordings, so the coroutine still goes on to
            // reload().
            try {
                return recorder->recoverInterrupted();
            } catch (...) {
                logLine(coreLog(), QStringLiteral(u"восстановление: ") + errorText(std::current_exception()));
                return 0;
            }
        },
        &recovery_);
    const int recovered = co_await std::move(recovering);
    if (!self) co_return;
    if (recovered >= 1) model_->setNotice(QStringLiteral(u"Восстановил прерванную запись, она в истории"));
    model_->reload();  // nobody awaits it
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application object sees the events of other objects too, hence the test of
    // watched. Returning true holds the Quit event back; once quitDone_ is set, it passes.
    if (event->type() != QEvent::Quit || watched != QCoreApplication::instance() || quitDone_) return false;
    requestQuit();
    return true;
}

void AppDelegate::requestQuit() {
    // Without this a second request during the wait would start another quitting() beside the
    // first.
    if (quitRequested_) return;
    quitRequested_ = true;
    quitting();  // nobody awaits it
}

QCoro::Task<void> AppDelegate::quitting() {
    const QPointer<AppDelegate> self(this);
    model_->transcriber().clearQueue();
    QCoro::Task<void> helpers = Helpers::quit();  // stops every helper at once
    // QCoro tasks run as soon as they are created, so the helpers are already stopping while the
    // recording finishes; the two waits below only collect the ends.
    QCoro::Task<void> finishing = model_->recording().quit();
    co_await std::move(finishing);
    co_await std::move(helpers);
    if (!self) co_return;
    // Set before quit(): eventFilter() would otherwise swallow a Quit event raised by it,
    // requestQuit() would ignore the repeat, and the program would stay.
    quitDone_ = true;
    Q_EMIT readyToQuit();
    QCoreApplication::quit();
}

}  // namespace zelmor
