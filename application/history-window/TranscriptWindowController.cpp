/*
 * Runs the history window: passes the model's calls, trash count and recording state to the
 * sidebar, keeps a page and a side panel for the selected call, and builds the QML window when it
 * is first shown. A new call list goes into root_, which works out the selected call; followCall
 * then swaps the page and panel when that call changes, and feedCall refreshes them when it stays.
 * The window's visibility decides whether the page is shown, and a requested seek waits until it
 * is.
 */
#include "TranscriptWindowController.h"

#include "AppModel.h"
#include "CallExtras.h"
#include "CallPage.h"
#include "CallRecord.h"
#include "Guard.h"
#include "HistoryLog.h"
#include "IconProvider.h"
#include "MeetingsFollow.h"
#include "TrashedCall.h"
#include "ZelmorError.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <memory>

// The QML modules the window is made of, built into the program.
Q_IMPORT_QML_PLUGIN(Zelmor_KitPlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_CorePlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_RowsPlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_HistoryPlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_CallPlugin)

namespace zelmor {

TranscriptWindowController::TranscriptWindowController(AppModel& model, QObject* parent)
    : QObject(parent),
      model_(model),
      root_(&selection_),
      modelsPage_(model.models(), model.llm()),
      offer_(model.models()) {
    root_.deleteCall = [this](const CallRecord& call) { model_.deleteCall(call); };
    connect(&model, &AppModel::callsChanged, this, &TranscriptWindowController::publishCalls);
    connect(&model, &AppModel::trashChanged, this, [this] { root_.sidebar()->setTrashCount(int(model_.trash().size())); });
    const RecordingSession& session = model.recording();
    connect(&session, &RecordingSession::isRecordingChanged, this, [this] { root_.sidebar()->setRecording(model_.recording().isRecording()); });
    connect(&session, &RecordingSession::elapsedChanged, this, [this] { root_.sidebar()->setElapsed(model_.recording().elapsed()); });
    // The signals report later changes only, so the present values are passed on once by hand.
    publishCalls();
    root_.sidebar()->setTrashCount(int(model.trash().size()));
    root_.sidebar()->setRecording(session.isRecording());
    root_.sidebar()->setElapsed(session.elapsed());

    offer_.openPage = [this](const QString& anchor) {
        if (model_.openPage) model_.openPage(anchor);
    };
    followModel(meetings_, model, this);

    connect(&root_, &TranscriptRoot::pageChanged, this, &TranscriptWindowController::followCall);
    // Connected after publishCalls on the same signal: Qt runs direct slots in the order of
    // connection, so feedCall finds the new list already in root_.
    connect(&model, &AppModel::callsChanged, this, &TranscriptWindowController::feedCall);
    connect(&session, &RecordingSession::isBusyChanged, this, &TranscriptWindowController::feedCall);
    // The string form looks the signals up by name at run time, so the object's type needn't be
    // known here. A misspelt or renamed signal or slot shows up only as a run-time warning.
    if (QObject* jobs = model.transcriber().object()) {
        connect(jobs, SIGNAL(statesChanged()), this, SLOT(feedCall()));
        connect(jobs, SIGNAL(summarizingChanged()), this, SLOT(feedCall()));
    }
    connect(&selection_, &CallSelection::seekChanged, this, &TranscriptWindowController::serveSeek);
    // The island's edits of the call shown take the page's path.
    model.pageEdit = [this](const QString& folderName, QString description,
                            std::function<void()> operation) -> std::optional<QCoro::Task<void>> {
        // nullopt tells the caller that this page doesn't take the edit; the operation has not
        // been run then.
        if (!callPage_ || !callPage_->isShown() || callPage_->callId() != folderName) return std::nullopt;
        return callPage_->outsideEdit(std::move(description), std::move(operation));
    };
    // publishCalls above may have settled the selected call before pageChanged was connected, so
    // the first page is made by this direct call.
    followCall();
}

void TranscriptWindowController::followCall() {
    const QString id = root_.callId();
    // The same call keeps its page object, and with it whatever state the page holds.
    if (callPage_ && callPage_->callId() == id) return;
    if (callPage_) {
        callPage_->hide();
        // Deleted later, not at once: the page's own leave service changes the selection and so
        // can bring control here while a method of the page is still running.
        callPage_->deleteLater();
    }
    if (callExtras_) callExtras_->deleteLater();
    callPage_ = nullptr;
    callExtras_ = nullptr;
    if (const CallRecord* call = id.isEmpty() ? nullptr : root_.call(id)) {
        CallPage::Services services;
        services.deleteCall = [this](const CallRecord& c) { model_.deleteCall(c); };
        services.notice = [this] { return model_.noticeText(); };
        // An edit that ends after the page (or the window) has gone still reloads the list.
        services.reloadCalls = [model = QPointer<AppModel>(&model_)] {
            if (model) model->reloadFromView();
        };
        services.calls = [this] { return model_.calls(); };
        services.leave = [this] { selection_.setIdText(QStringLiteral("#record")); };
        services.transcribe = [this](const QString& folder) { model_.transcriber().enqueue(folder); };
        services.finish = [this](const QString& folder) {
            startGuarded(&model_, model_.finishUnfinished(folder), [this](const QString& failure) { model_.setNotice(failure); });
        };
        callPage_ = new CallPage(*call, model_.status(*call), std::move(services), this);
        CallExtras::Services extras;
        extras.openPage = [this](const QString& anchor) {
            if (model_.openPage) model_.openPage(anchor);
        };
        extras.seek = [this](double seconds) { selection_.setSeek(seconds); };
        // The lambda is no coroutine itself: it hands on the page's task, and the error is thrown
        // at the call, before there is a task to await.
        extras.write = [page = QPointer<CallPage>(callPage_)](std::function<void()> write) -> QCoro::Task<void> {
            // The panel goes with its page; a decision asked meanwhile is written nowhere.
            if (!page) throw ZelmorError(QStringLiteral(u"Звонок закрыт: решение не сохранено."));
            return page->panelWrite(std::move(write));
        };
        callExtras_ = new CallExtras(*call, model_.transcriber(), model_.llm(), std::move(extras), this);
        connect(callPage_, &CallPage::turnsChanged, callExtras_, &CallExtras::transcriptChanged);
        // The constructors get no job flags; this first feed supplies them.
        feedCall();
    }
    // Signalled once both pointers are settled, so a listener sees the new page with its panel, or
    // neither.
    Q_EMIT callPageChanged();
    // A page made while the window is already open gets no visibleChanged, so its visibility is
    // set here.
    followWindow();
}

void TranscriptWindowController::feedCall() {
    if (!callPage_) return;
    const CallRecord* call = root_.call(callPage_->callId());
    if (!call) return;
    const QString id = call->id();
    callPage_->setCall(*call);
    callPage_->setStatus(model_.status(*call));
    callPage_->setJobs(model_.transcriber().isSummarizing(id), model_.recording().isFinishing(id));
    // No null check of its own: followCall makes and drops the panel together with the page.
    callExtras_->setCall(*call);
}

void TranscriptWindowController::followWindow() {
    if (!callPage_) return;
    if (window_ && window_->isVisible()) {
        callPage_->show();
        // Has to follow show(): serveSeek leaves the request pending while the page isn't shown.
        serveSeek();
    } else {
        callPage_->hide();
    }
}

void TranscriptWindowController::serveSeek() {
    const std::optional<double> seek = selection_.seek();
    if (!seek || !callPage_ || !callPage_->isShown()) return;
    callPage_->seek(*seek);
    // The request is used up, so a later show doesn't jump again. Should clearing it signal
    // seekChanged, the nested call finds no value and returns.
    selection_.setSeek(std::nullopt);
}

void TranscriptWindowController::hotKeysRegistered(const HotKeyState& record, const HotKeyState& island) {
    if (onHotKeys) onHotKeys(record, island);
}

void TranscriptWindowController::host(const QString& anchor, const QUrl& view, QObject* state) {
    // A new anchor gets a null entry, which delete ignores. For a known one the old view is
    // destroyed, so a pointer taken earlier from hosted() no longer holds.
    HostedView*& entry = hosted_[anchor];
    delete entry;
    entry = new HostedView(view, state, this);
}

CallPage* TranscriptWindowController::callPage() const { return callPage_; }

CallExtras* TranscriptWindowController::callExtras() const { return callExtras_; }

HostedView* TranscriptWindowController::hosted(const QString& anchor) const {
    const auto it = hosted_.find(anchor);
    return it == hosted_.end() ? nullptr : it->second;
}

TranscriptWindowController::~TranscriptWindowController() {
    // The model's function captures this controller and must not be called once it is gone.
    model_.pageEdit = nullptr;
    // The views go before the objects they show, hosted ones (children) included.
    window_.reset();
    // After the window, since objects made by a QML engine must not outlive it.
    engine_.reset();
}

void TranscriptWindowController::publishCalls() { root_.setCalls(model_.calls()); }

void TranscriptWindowController::show(const std::optional<QString>& id) {
    // Without an id the current selection stays; "#record" is chosen only when there is none.
    if (id) selection_.setId(id);
    else if (!selection_.id()) selection_.setId(QStringLiteral("#record"));
    model_.prompts().show(IslandPanel::none());
    if (!window_) {
        makeWindow();
        // makeWindow leaves window_ empty when it fails, so the next show tries again.
        if (!window_) return;
        fitToScreen(contentSize, true);
    } else if (!window_->isVisible()) {
        // Opened again: the screen may have changed meanwhile, and the window manager places a
        // window it maps anew. The user's size and place stay where they fit.
        fitToScreen(window_->size(), false);
    }
    if (!window_->isVisible()) {
        // The window manager's frame and placement are known once the window is up: fitted
        // again with them.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(window_.get(), &QQuickWindow::frameSwapped, this, [this, once] {
            // frameSwapped comes with each frame, so the first one ends the connection. The signal
            // can come from the render thread; having this controller as the receiver brings the
            // work to its own thread.
            disconnect(*once);
            const QScreen* screen = window_->screen();
            // A window that already lies inside is left alone, so it doesn't jump after it has
            // appeared.
            if (screen && !screen->availableGeometry().contains(window_->frameGeometry()))
                fitToScreen(window_->size(), false);
        });
    }
    // The window may have stayed hidden past midnight, and the day headers would still count from
    // the old day.
    root_.sidebar()->refreshDay();
    const QRect frame = window_->frameGeometry();
    qCDebug(historyLog).noquote() << QStringLiteral(u"окно истории: %1, рамка %2×%3 в (%4, %5) на экране %6")
                                         .arg(selection_.id().value_or(QString()))
                                         .arg(frame.width())
                                         .arg(frame.height())
                                         .arg(frame.x())
                                         .arg(frame.y())
                                         .arg(window_->screen() ? window_->screen()->name() : QString());
    // Showing the window sets off visibleChanged and through it followWindow, which shows the page
    // and serves a waiting seek. Raising and activating matter for a window that was already open
    // behind others.
    window_->show();
    window_->raise();
    window_->requestActivate();
}

void TranscriptWindowController::fitToScreen(QSize wanted, bool centre) {
    const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // The wanted size where the screen's free area has room for it with the frame; never below
    // the minimum, and then its top left (the search field, the title bar) stays on the screen.
    const QRect area = screen->availableGeometry();
    const QMargins frame = window_->frameMargins();
    // Goes first, because the size below is held to the minimum set here.
    fitMinimum();
    const QSize size = wanted.boundedTo(area.size().shrunkBy(frame)).expandedTo(window_->minimumSize());
    if (window_->size() != size) window_->resize(size);
    const QSize outer = size.grownBy(frame);
    // Never negative: std::clamp below needs its upper bound at or above 0, and a negative half
    // would push the top left corner off the area when centring. With an area of 1920×1080 at (0,
    // 0), a frame of 30 at the top only and a wanted size of 1200×800, the outer size is 1200×830,
    // the room is (720, 250) and the centred place is (360, 125).
    const QPoint room(std::max(0, area.width() - outer.width()), std::max(0, area.height() - outer.height()));
    QPoint at = area.topLeft() + room / 2;
    if (!centre) {
        // Where it was, moved only as far as it must to come inside.
        const QPoint was = window_->framePosition() - area.topLeft();
        // With a room of (720, 250), a window that was at (900, -10) within the area goes to (720,
        // 0), while one at (100, 50) stays.
        at = area.topLeft() + QPoint(std::clamp(was.x(), 0, room.x()), std::clamp(was.y(), 0, room.y()));
    }
    window_->setFramePosition(at);
}

void TranscriptWindowController::fitMinimum() {
    const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // A scaled laptop screen has less room than the window's own minimum: then the pages scroll
    // and wrap within the room there is, and the window, its frame and its controls stay on it.
    const QSize room = screen->availableGeometry().size().shrunkBy(window_->frameMargins());
    // A least size of 800×600 in a room of 1280×560 would give 800×560. The floor of 1×1 covers a
    // frame that takes up the whole area, where the room is zero or negative.
    const QSize least = leastSize.boundedTo(room).expandedTo(QSize(1, 1));
    if (window_->minimumSize() != least) window_->setMinimumSize(least);
}

void TranscriptWindowController::makeWindow() {
    engine_ = std::make_unique<QQmlEngine>();
    installKit(*engine_);
    QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/qt/qml/Zelmor/History/TranscriptWindow.qml")));
    if (component.isError()) {
        logLine(historyLog(), QStringLiteral(u"окно истории не создано: ") + component.errorString().trimmed());
        return;
    }
    // Initial properties are set before the component's creation completes, so its bindings can
    // use the controller from the start.
    QObject* made = component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject*>(this)},
                                                           {QStringLiteral("width"), contentSize.width()},
                                                           {QStringLiteral("height"), contentSize.height()}});
    auto* window = qobject_cast<QQuickWindow*>(made);
    // The cast fails both for a null result and for a root object that is no window; deleting made
    // suits either case.
    if (!window) {
        logLine(historyLog(), QStringLiteral(u"окно истории не создано: ") + component.errorString().trimmed());
        delete made;
        return;
    }
    window_.reset(window);
    connect(window, &QWindow::visibleChanged, this, &TranscriptWindowController::followWindow);
    // Another screen, or the same one scaled or with panels moved, has another room.
    const auto watchScreen = [this](QScreen* screen) {
        // Coming back to a screen seen before must not connect it twice. Screens left behind stay
        // connected, which does no harm, as fitMinimum reads the window's current screen.
        if (screen) connect(screen, &QScreen::availableGeometryChanged, this, &TranscriptWindowController::fitMinimum, Qt::UniqueConnection);
        fitMinimum();
    };
    connect(window, &QWindow::screenChanged, this, watchScreen);
    // screenChanged tells of later moves only, so the first screen is watched by hand.
    watchScreen(window->screen());
}

}  // namespace zelmor
