#include "TranscriptWindowController.h"

#include "AppModel.h"
#include "IconProvider.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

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
    connect(&model, &AppModel::isRecordingChanged, this, [this] {
        root_.sidebar()->setRecording(model_.isRecording());
        meetings_.setRecording(model_.isRecording());
    });
    connect(&model, &AppModel::elapsedChanged, this, [this] { root_.sidebar()->setElapsed(model_.elapsed()); });
    connect(&model, &AppModel::isBusyChanged, this, [this] { meetings_.setBusy(model_.isBusy()); });
    connect(&model, &AppModel::armedChanged, this, [this] { meetings_.setArmedValue(model_.armedValue()); });
    publishCalls();
    root_.sidebar()->setTrashCount(int(model.trash().size()));
    root_.sidebar()->setRecording(model.isRecording());
    root_.sidebar()->setElapsed(model.elapsed());

    offer_.openPage = [this](const QString& anchor) {
        if (model_.openPage) model_.openPage(anchor);
    };
    meetings_.setCalendarObject(model.calendar().object());
    meetings_.setBusy(model.isBusy());
    meetings_.setRecording(model.isRecording());
    meetings_.setArmedValue(model.armedValue());
    meetings_.onArm = [this](const Meeting& m) { model_.setArmed(m); };
    meetings_.onRecord = [this](const Meeting& m) { model_.startRecording(std::nullopt, m); };
}

TranscriptWindowController::~TranscriptWindowController() {
    window_.reset();
    engine_.reset();
}

QObject* TranscriptWindowController::modelObject() const { return &model_; }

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
}

void TranscriptWindowController::commitTitle(const QString& id, const QString& text) {
    root_.setRenaming({});
    const CallRecord* call = root_.call(id);
    if (call && text != call->title) model_.rename(*call, text);
}

}  // namespace zelmor
