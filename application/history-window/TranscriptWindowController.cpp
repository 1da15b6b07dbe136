#include "TranscriptWindowController.h"

#include "AppModel.h"
#include "CalendarWatcher.h"
#include "IconProvider.h"
#include "IslandMeetings.h"
#include "IslandLayout.h"
#include "IslandView.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QtQml/qqmlextensionplugin.h>

// The QML modules the window is made of, built into the program.
Q_IMPORT_QML_PLUGIN(Zelmor_KitPlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_RowsPlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_IslandPlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_HistoryPlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_CallPlugin)

namespace zelmor {

TranscriptWindowController::TranscriptWindowController(AppModel& model, QObject* parent)
    : QObject(parent),
      model_(model),
      root_(&selection_),
      modelsPage_(model.models(), model.llm()),
      offer_(model.models()),
      islandLayout_(std::make_unique<IslandLayout>(IslandMetrics{})),
      islandView_(std::make_unique<IslandView>(model, *islandLayout_)) {
    root_.deleteCall = [this](const CallRecord& call) { model_.deleteCall(call); };
    connect(&model, &AppModel::callsChanged, this, &TranscriptWindowController::publishCalls);
    connect(&model, &AppModel::trashChanged, this, [this] { root_.sidebar()->setTrashCount(int(model_.trash().size())); });
    connect(&model, &AppModel::isRecordingChanged, this, [this] { root_.sidebar()->setRecording(model_.isRecording()); });
    connect(&model, &AppModel::elapsedChanged, this, [this] { root_.sidebar()->setElapsed(model_.elapsed()); });
    publishCalls();
    root_.sidebar()->setTrashCount(int(model.trash().size()));
    root_.sidebar()->setRecording(model.isRecording());
    root_.sidebar()->setElapsed(model.elapsed());

    offer_.openPage = [this](const QString& anchor) {
        if (model_.openPage) model_.openPage(anchor);
    };
    followModel(meetings_, model, this);
    wirePages();

    connect(&root_, &TranscriptRoot::pageChanged, this, &TranscriptWindowController::followCall);
    connect(&model, &AppModel::callsChanged, this, &TranscriptWindowController::feedCall);
    connect(&model, &AppModel::isBusyChanged, this, &TranscriptWindowController::feedCall);
    if (QObject* jobs = model.transcriber().object()) {
        connect(jobs, SIGNAL(statesChanged()), this, SLOT(feedCall()));
        connect(jobs, SIGNAL(summarizingChanged()), this, SLOT(feedCall()));
    }
    connect(&selection_, &CallSelection::seekChanged, this, &TranscriptWindowController::serveSeek);
    followCall();
}

void TranscriptWindowController::followCall() {
    const QString id = root_.callId();
    if (callPage_ && callPage_->callId() == id) return;
    if (callPage_) {
        callPage_->hide();
        callPage_->deleteLater();
    }
    if (callExtras_) callExtras_->deleteLater();
    callPage_ = nullptr;
    callExtras_ = nullptr;
    if (const CallRecord* call = id.isEmpty() ? nullptr : root_.call(id)) {
        CallPage::Services services;
        services.deleteCall = [this](const CallRecord& c) { model_.deleteCall(c); };
        services.notice = [this] { return model_.noticeText(); };
        services.reloadCalls = [this] { model_.reloadFromView(); };
        services.calls = [this] { return model_.calls(); };
        services.leave = [this] { selection_.setIdText(QStringLiteral("#record")); };
        services.transcribe = [this](const QString& folder) { model_.transcriber().enqueue(folder); };
        callPage_ = new CallPage(*call, model_.status(*call), std::move(services), this);
        CallExtras::Services extras;
        extras.openPage = [this](const QString& anchor) {
            if (model_.openPage) model_.openPage(anchor);
        };
        extras.seek = [this](double seconds) { selection_.setSeek(seconds); };
        callExtras_ = new CallExtras(*call, model_.transcriber(), model_.llm(), std::move(extras), this);
        feedCall();
    }
    Q_EMIT callPageChanged();
    followWindow();
}

void TranscriptWindowController::feedCall() {
    if (!callPage_) return;
    const CallRecord* call = root_.call(callPage_->callId());
    if (!call) return;
    const QString id = call->id();
    callPage_->setCall(*call);
    callPage_->setStatus(model_.status(*call));
    callPage_->setJobs(model_.transcriber().isSummarizing(id), model_.isFinishing(id));
    callExtras_->setCall(*call);
}

void TranscriptWindowController::followWindow() {
    if (!callPage_) return;
    if (window_ && window_->isVisible()) {
        callPage_->show();
        serveSeek();
    } else {
        callPage_->hide();
    }
}

void TranscriptWindowController::serveSeek() {
    const std::optional<double> seek = selection_.seek();
    if (!seek || !callPage_ || !callPage_->isShown()) return;
    callPage_->seek(*seek);
    selection_.setSeek(std::nullopt);
}

void TranscriptWindowController::wirePages() {
    // The trash and storage pages follow the model's lists, notice and recording flag.
    auto lists = [this] {
        trashPage_.setTrash(model_.trash());
        storagePage_.setCalls(model_.calls());
        storagePage_.setTrashCount(qsizetype(model_.trash().size()));
    };
    auto notice = [this] {
        trashPage_.setNotice(model_.notice());
        storagePage_.setNotice(model_.notice());
    };
    connect(&model_, &AppModel::trashChanged, this, lists);
    connect(&model_, &AppModel::callsChanged, this, lists);
    connect(&model_, &AppModel::noticeChanged, this, notice);
    connect(&model_, &AppModel::isRecordingChanged, this, [this] { storagePage_.setRecording(model_.isRecording()); });
    lists();
    notice();
    storagePage_.setRecording(model_.isRecording());
    trashPage_.restoreCall = [this](const TrashedCall& call) { model_.restore(call); };
    trashPage_.eraseCalls = [this](const std::vector<TrashedCall>& calls) { model_.erase(calls); };
    storagePage_.transcriberBusy = [this] {
        QObject* transcriber = model_.transcriber().object();
        return transcriber && transcriber->property("busy").toBool();
    };
    storagePage_.sharedBytes = [this] { return model_.models().sharedBytes(); };
    storagePage_.deleteCall = [this](const CallRecord& call) { model_.deleteCall(call); };
    storagePage_.select = [this](const QString& id) { selection_.setIdText(id); };
    // The storage page measures while it is shown.
    connect(&root_, &TranscriptRoot::pageChanged, this, [this] {
        if (root_.page() == QStringLiteral("storage")) storagePage_.show();
        else storagePage_.hide();
    });

    auto* watcher = qobject_cast<CalendarWatcher*>(model_.calendar().object());
    if (!watcher) return;
    settingsPage_ = std::make_unique<SettingsPage>(model_.settings(), *watcher);
    // Written through the model, which tells its other views.
    settingsPage_->write = [this](const QString& key, const QVariant& value) {
        model_.setProperty(key.toUtf8().constData(), value);
    };
    for (auto signal : {&AppModel::detectCallsChanged, &AppModel::showIdleIslandChanged, &AppModel::autoTranscribeChanged,
                        &AppModel::languageChanged})
        connect(&model_, signal, settingsPage_.get(), &SettingsPage::reread);
}

void TranscriptWindowController::hotKeysRegistered(bool display, int record, int island) {
    if (settingsPage_)
        settingsPage_->setHotKeys(SettingsPage::keyState(display, record), SettingsPage::keyState(display, island));
}

TranscriptWindowController::~TranscriptWindowController() {
    window_.reset();
    engine_.reset();
    islandView_.reset();
}

QObject* TranscriptWindowController::modelObject() const { return &model_; }
QObject* TranscriptWindowController::islandView() const { return islandView_.get(); }

void TranscriptWindowController::publishCalls() { root_.setCalls(model_.calls()); }

void TranscriptWindowController::show(const std::optional<QString>& id) {
    if (id) selection_.setId(id);
    else if (!selection_.id()) selection_.setId(QStringLiteral("#record"));
    model_.show(IslandPanel::none());
    if (!window_) {
        makeWindow();
        if (!window_) return;
        if (QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            window_->setPosition(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
        }
    }
    root_.sidebar()->refreshDay();
    window_->show();
    window_->raise();
    window_->requestActivate();
}

void TranscriptWindowController::makeWindow() {
    engine_ = std::make_unique<QQmlEngine>();
    installKit(*engine_);
    QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/qt/qml/Zelmor/History/TranscriptWindow.qml")));
    if (component.isError()) {
        qWarning("%s", qPrintable(component.errorString()));
        return;
    }
    QObject* made = component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject*>(this)}});
    auto* window = qobject_cast<QQuickWindow*>(made);
    if (!window) {
        qWarning("%s", qPrintable(component.errorString()));
        delete made;
        return;
    }
    window_.reset(window);
    connect(window, &QWindow::visibleChanged, this, &TranscriptWindowController::followWindow);
}

}  // namespace zelmor
