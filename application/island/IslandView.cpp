#include "IslandView.h"

#include "AppModel.h"
#include "IslandTexts.h"
#include "Palette.h"
#include "TextHelpers.h"

#include <QDateTime>

namespace zelmor {

namespace {

QVariantList chipMaps(const std::vector<island::ChipLook>& chips) {
    QVariantList out;
    for (const island::ChipLook& c : chips)
        out << QVariantMap{{QStringLiteral("name"), c.name},      {QStringLiteral("color"), c.color},
                           {QStringLiteral("active"), c.active},  {QStringLiteral("dashed"), c.dashed},
                           {QStringLiteral("guess"), c.guess},    {QStringLiteral("opacity"), c.opacity}};
    return out;
}

}  // namespace

IslandView::IslandView(AppModel& model, IslandLayout& layout, QObject* parent)
    : QObject(parent), model_(model), layout_(layout) {
    for (auto signal : {&AppModel::panelChanged, &AppModel::isRecordingChanged, &AppModel::showIdleIslandChanged})
        connect(&model_, signal, this, &IslandView::onShapeInputs);
    connect(&layout_, &IslandLayout::metricsChanged, this, &IslandView::onShapeInputs);
    connect(&layout_, &IslandLayout::metricsChanged, this, &IslandView::panelChanged);
    for (auto signal : {&AppModel::isRecordingChanged, &AppModel::micStalledChanged, &AppModel::speakingChanged,
                        &AppModel::heardChanged, &AppModel::voicesChanged})
        connect(&model_, signal, this, &IslandView::compactChanged);
    connect(&model_, &AppModel::elapsedChanged, this, &IslandView::clockChanged);
    connect(&model_, &AppModel::isRecordingChanged, this, &IslandView::recordingStateChanged);
    for (auto signal : {&AppModel::panelChanged, &AppModel::isRecordingChanged, &AppModel::noticeChanged})
        connect(&model_, signal, this, &IslandView::panelChanged);
    for (auto signal : {&AppModel::isRecordingChanged, &AppModel::isBusyChanged, &AppModel::appNameChanged,
                        &AppModel::titleChanged, &AppModel::participantsChanged, &AppModel::speakingChanged,
                        &AppModel::voicesChanged, &AppModel::heardChanged, &AppModel::noSystemAudioChanged,
                        &AppModel::micStalledChanged, &AppModel::armedChanged})
        connect(&model_, signal, this, &IslandView::recordingChanged);
    connect(&model_, &AppModel::panelChanged, this, &IslandView::onPanel);
    meetingTick_.setInterval(10'000);
    connect(&meetingTick_, &QTimer::timeout, this, &IslandView::promptChanged);
    onShapeInputs();
}

// --- The shape. ---

IslandShape IslandView::shape() const {
    return islandShape(layout_.metrics(), panelOpen(), model_.isRecording(), model_.showIdleIsland(), contentHeight_);
}

bool IslandView::panelOpen() const { return model_.panel().kind != IslandPanel::Kind::none; }
double IslandView::topPadding() const { return panelOpen() ? 0 : layout_.metrics().top; }
double IslandView::topInset() const { return hasNotch() ? layout_.metrics().compact.height() : 0; }

void IslandView::setContentHeight(double height) {
    if (height == contentHeight_ || height <= 0) return;
    contentHeight_ = height;
    onShapeInputs();
}

void IslandView::onShapeInputs() {
    // The size report goes out as soon as the target changes, while the spring still runs, so
    // that the mouse test always uses the final shape.
    const IslandShape now = shape();
    if (now == reported_) return;
    reported_ = now;
    Q_EMIT shapeChanged();
    layout_.report(now.visible ? QSizeF(now.width, now.height) : QSizeF());
}

// --- The closed island. ---

bool IslandView::recording() const { return model_.isRecording(); }

QString IslandView::compactText() const {
    return island::compactLabel(model_.micStalled(), model_.speaking(), model_.heard(),
                                [this](const QString& l) { return model_.guess(l); })
        .text;
}

QColor IslandView::compactColor() const {
    return island::compactLabel(model_.micStalled(), model_.speaking(), model_.heard(),
                                [this](const QString& l) { return model_.guess(l); })
        .color;
}

QString IslandView::clock() const { return clockText(model_.elapsed()); }

// --- The open panel. ---

QString IslandView::content() const { return island::contentName(island::contentOf(model_.panel(), model_.isRecording())); }
QString IslandView::contentKey() const { return island::contentKey(model_.panel(), model_.isRecording()); }
bool IslandView::recordTabSelected() const { return island::recordTabSelected(model_.panel()); }
QString IslandView::notice() const {
    return island::noticeShown(model_.panel(), model_.notice()) ? *model_.notice() : QString();
}

void IslandView::onPanel() {
    if (model_.panel().kind == IslandPanel::Kind::meeting) meetingTick_.start();
    else meetingTick_.stop();
    Q_EMIT promptChanged();
}

QString IslandView::recordingCaption() const { return island::recordingCaption(model_.appName()); }
QString IslandView::title() const { return model_.title(); }

QVariantList IslandView::chips() const {
    return chipMaps(island::participantChips(model_.participants(), model_.speaking(),
                                             [this](const QString& l) { return model_.guess(l); }));
}

QString IslandView::silentHint() const {
    return model_.heard().isEmpty() && !model_.noSystemAudio() ? island::silentHint() : QString();
}
QString IslandView::systemAudioHint() const { return model_.noSystemAudio() ? island::noSystemAudioHint() : QString(); }
QString IslandView::micHint() const { return model_.micStalled() ? island::micStalledHint() : QString(); }
QString IslandView::stopToolTip() const { return island::stopToolTip(); }
bool IslandView::busy() const { return model_.isBusy(); }
QString IslandView::idleSubtitle() const { return island::idleSubtitle(model_.armed()); }
QString IslandView::startTitle() const { return island::startTitle(model_.isBusy()); }

// --- The prompts. ---

QString IslandView::promptCaption() const {
    const IslandPanel& p = model_.panel();
    if (const Meeting* m = p.meetingPayload())
        return island::meetingCaption(QDateTime::currentDateTime().msecsTo(m->start) / 1000.0, m->service);
    if (const CallApp* app = p.appPayload())
        return p.kind == IslandPanel::Kind::call ? island::callCaption(app->name) : island::callEndedCaption(app->name);
    if (const NewVoice* v = p.voicePayload()) return v->guess ? island::knownVoiceCaption(v->at) : island::newVoiceCaption(v->at);
    return {};
}

QString IslandView::promptHeadline() const {
    const IslandPanel& p = model_.panel();
    if (const Meeting* m = p.meetingPayload()) return m->title;
    if (p.kind == IslandPanel::Kind::call) return QStringLiteral(u"Похоже, начался звонок. Записать?");
    if (p.kind == IslandPanel::Kind::callEnded) return QStringLiteral(u"Похоже, звонок закончился");
    if (const NewVoice* v = p.voicePayload())
        return v->guess ? island::knownVoiceHeadline(*v->guess) : QStringLiteral(u"Говорит кто-то новый. Как его зовут?");
    return {};
}

QString IslandView::promptLine() const {
    const IslandPanel& p = model_.panel();
    if (const Meeting* m = p.meetingPayload()) return island::timeSpan(m->start, m->end);
    if (p.kind == IslandPanel::Kind::call) return island::calendarNowLine(model_.calendar().currentMeeting());
    if (p.kind == IslandPanel::Kind::callEnded) return QStringLiteral(u"Запись ещё идёт.");
    if (const NewVoice* v = p.voicePayload(); v && v->guess && v->sure)
        return QStringLiteral(u"Ждали на этой встрече, голос очень похож");
    return {};
}

QVariantList IslandView::promptChips() const {
    if (const Meeting* m = model_.panel().meetingPayload()) return chipMaps(island::attendeeChips(m->attendees));
    return {};
}

bool IslandView::hasClip() const {
    const NewVoice* v = model_.panel().voicePayload();
    return v && v->clip && !v->clip->isEmpty();
}

bool IslandView::sure() const {
    const NewVoice* v = model_.panel().voicePayload();
    return v && v->sure;
}

std::pair<float, float> IslandView::levels() { return model_.recorder().readLevels(); }

void IslandView::reportDrawn(bool visible, const QRectF& rect, double topRadius, double bottomRadius) {
    const Drawn now{visible, rect, topRadius, bottomRadius};
    if (now == drawn_) return;
    drawn_ = now;
    Q_EMIT drawnChanged();
}

// --- Actions. ---

void IslandView::tapClosed() { model_.show(IslandPanel::record()); }
void IslandView::showRecord() { model_.show(IslandPanel::record()); }
void IslandView::showHistory() { model_.show(IslandPanel::history()); }

void IslandView::openSettings() {
    model_.show(IslandPanel::none());
    if (model_.openPage) model_.openPage(QStringLiteral("#settings"));
}

void IslandView::startRecording() { model_.startRecording(std::nullopt, std::nullopt); }

void IslandView::stopRecording() {
    if (model_.isRecording() && !model_.isBusy()) model_.stop();  // nobody awaits it
}

void IslandView::nameUnnamed(const QString& label) {
    const auto it = model_.voices().find(label);
    if (it != model_.voices().end()) model_.show(IslandPanel::newVoice(it->second));
}

void IslandView::dismiss() { model_.show(IslandPanel::none()); }

void IslandView::remindMeeting() {
    if (const Meeting* m = model_.panel().meetingPayload()) {
        model_.setArmed(*m);
        model_.show(IslandPanel::none());
    }
}

void IslandView::recordCall() {
    if (const CallApp* app = model_.panel().appPayload()) model_.startRecording(*app, std::nullopt);
}

void IslandView::playClip() {
    const NewVoice* v = model_.panel().voicePayload();
    if (v && v->clip) model_.clipPlayer()->play(*v->clip);
}

void IslandView::denyGuess() {
    if (const NewVoice* v = model_.panel().voicePayload()) model_.denyGuess(*v);
}

void IslandView::confirmGuess() {
    if (const NewVoice* v = model_.panel().voicePayload(); v && v->guess) model_.nameVoice(*v, *v->guess);
}

void IslandView::nameVoice(const QString& name) {
    if (const NewVoice* v = model_.panel().voicePayload()) model_.nameVoice(*v, name);
}

void IslandView::skipVoice() { model_.nextVoice(); }
void IslandView::keepPrompt() { model_.keepPrompt(); }
QStringList IslandView::invitedNames() const { return model_.invitedNames().mid(0, 8); }
QStringList IslandView::knownNames() const { return model_.knownNames(); }
QString IslandView::namePlaceholder(const QStringList& invited) const { return island::namePlaceholder(invited); }
bool IslandView::canSave(const QString& name) const { return island::canSave(name); }

}  // namespace zelmor
