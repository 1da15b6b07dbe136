/*
 * Turns the state of the recording session, the prompts, the settings and the layout into values
 * that QML binds to, and turns clicks into calls on the model or the prompts. The getters compute
 * their answer at each call, so a binding is only as fresh as the signal that announces it; the
 * constructor wires those signals. Every change that may alter the size goes through
 * onShapeInputs, which compares it with the last reported shape before telling the view and the
 * layout. Most actions show another panel, and its panelChanged then refreshes the view through
 * the same wiring.
 */
#include "IslandView.h"

#include "AppModel.h"
#include "IslandTexts.h"
#include "Palette.h"
#include "TextHelpers.h"

#include <QDateTime>

namespace zelmor {

namespace {

// QML cannot read the plain struct ChipLook, so each chip becomes a map with string keys. The
// compiler does not check these keys against whoever reads them, so rename both sides together.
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
    : QObject(parent), model_(model), session_(model.recording()), prompts_(model.prompts()), layout_(layout) {
    // Qt calls slots in the order they were connected. Connected here, before the panelChanged
    // forwarding below, onShapeInputs has already reported the new size when the view hears that
    // the panel changed.
    connect(&prompts_, &IslandPrompts::panelChanged, this, &IslandView::onShapeInputs);
    connect(&session_, &RecordingSession::isRecordingChanged, this, &IslandView::onShapeInputs);
    connect(&model_.settings(), &Settings::showIdleIslandChanged, this, &IslandView::onShapeInputs);
    connect(&layout_, &IslandLayout::metricsChanged, this, &IslandView::onShapeInputs);
    connect(&layout_, &IslandLayout::metricsChanged, this, &IslandView::panelChanged);
    // These are the session's inputs to compactText and compactColor; a new input there needs its
    // signal here, or the closed island keeps showing an old label. The voicesChanged connection
    // below covers the guesses, which come from the prompts.
    for (auto signal : {&RecordingSession::isRecordingChanged, &RecordingSession::micStalledChanged,
                        &RecordingSession::speakingChanged, &RecordingSession::heardChanged,
                        &RecordingSession::writeProblemChanged})
        connect(&session_, signal, this, &IslandView::compactChanged);
    connect(&prompts_, &IslandPrompts::voicesChanged, this, &IslandView::compactChanged);
    connect(&session_, &RecordingSession::elapsedChanged, this, &IslandView::clockChanged);
    connect(&session_, &RecordingSession::isRecordingChanged, this, &IslandView::recordingStateChanged);
    connect(&prompts_, &IslandPrompts::panelChanged, this, &IslandView::panelChanged);
    connect(&session_, &RecordingSession::isRecordingChanged, this, &IslandView::panelChanged);
    connect(&model_, &AppModel::noticeChanged, this, &IslandView::panelChanged);
    // The same rule holds for the recording and idle panels: whatever their getters read must be
    // announced here or in the two connections after the loop. A change of the armed meeting, for
    // example, refreshes idleSubtitle through recordingChanged.
    for (auto signal : {&RecordingSession::isRecordingChanged, &RecordingSession::isBusyChanged,
                        &RecordingSession::appNameChanged, &RecordingSession::titleChanged,
                        &RecordingSession::participantsChanged, &RecordingSession::speakingChanged,
                        &RecordingSession::heardChanged, &RecordingSession::themSpokeChanged,
                        &RecordingSession::noSystemAudioChanged, &RecordingSession::micStalledChanged,
                        &RecordingSession::micGoneChanged, &RecordingSession::writeProblemChanged})
        connect(&session_, signal, this, &IslandView::recordingChanged);
    connect(&prompts_, &IslandPrompts::voicesChanged, this, &IslandView::recordingChanged);
    connect(&model_, &AppModel::armedChanged, this, &IslandView::recordingChanged);
    connect(&prompts_, &IslandPrompts::panelChanged, this, &IslandView::onPanel);
    meetingTick_.setInterval(10'000);
    connect(&meetingTick_, &QTimer::timeout, this, &IslandView::promptChanged);
    // reported_ starts with sizes of -1, so a first shape with real sizes counts as a change and
    // reaches the layout without waiting for a signal.
    onShapeInputs();
}

// --- The shape. ---

IslandShape IslandView::shape() const {
    // Computed anew at each call and not cached; reported_ serves only to detect a change.
    return islandShape(layout_.metrics(), panelOpen(), session_.isRecording(), model_.settings().showIdleIsland(), contentHeight_);
}

bool IslandView::panelOpen() const { return prompts_.panel().kind != IslandPanel::Kind::none; }
double IslandView::topPadding() const { return panelOpen() ? 0 : layout_.metrics().top; }
double IslandView::topInset() const { return hasNotch() ? layout_.metrics().compact.height() : 0; }

// A height of zero or less is ignored, so the last usable measurement stays. From the initial 200,
// writing 0 changes nothing, and writing 260 stores it and rechecks the shape. Writing 260 again
// stops at the first test, which keeps the view's measuring and the shape from triggering each
// other endlessly.
void IslandView::setContentHeight(double height) {
    if (height == contentHeight_ || height <= 0) return;
    contentHeight_ = height;
    onShapeInputs();
}

// Several signals can arrive for one change, such as a new panel together with new metrics; those
// that leave the shape equal to reported_ end at the comparison.
void IslandView::onShapeInputs() {
    // The size report goes out as soon as the target changes, while the spring still runs, so
    // that the mouse test always uses the final shape.
    const IslandShape now = shape();
    if (now == reported_) return;
    reported_ = now;
    Q_EMIT shapeChanged();
    // A default QSizeF is invalid (-1 by -1), not zero by zero, so a hidden island is reported as
    // having no size at all.
    layout_.report(now.visible ? QSizeF(now.width, now.height) : QSizeF());
}

// --- The closed island. ---

bool IslandView::recording() const { return session_.isRecording(); }

// A write problem outranks every other label. compactColor makes the same choices in the same
// order; change both together, or the text of one state gets the colour of another.
QString IslandView::compactText() const {
    if (session_.writeProblem()) return island::notWrittenLabel().text;
    return island::compactLabel(session_.micStalled(), session_.speaking(), session_.heard(),
                                [this](const QString& l) { return prompts_.guess(l); })
        .text;
}

QColor IslandView::compactColor() const {
    if (session_.writeProblem()) return island::notWrittenLabel().color;
    return island::compactLabel(session_.micStalled(), session_.speaking(), session_.heard(),
                                [this](const QString& l) { return prompts_.guess(l); })
        .color;
}

QString IslandView::clock() const { return clockText(session_.elapsed()); }

// --- The open panel. ---

QString IslandView::content() const { return island::contentName(island::contentOf(prompts_.panel(), session_.isRecording())); }
QString IslandView::contentKey() const { return island::contentKey(prompts_.panel(), session_.isRecording()); }
bool IslandView::recordTabSelected() const { return island::recordTabSelected(prompts_.panel()); }
// The dereference relies on noticeShown being false whenever the model has no notice.
QString IslandView::notice() const {
    return island::noticeShown(prompts_.panel(), model_.notice()) ? *model_.notice() : QString();
}

// Only the meeting caption depends on the current time, so the ten-second tick runs under that
// panel alone. For a meeting 95 seconds away the caption is built from about 95, then about 85
// after one tick. Starting a running timer restarts its interval.
void IslandView::onPanel() {
    if (prompts_.panel().kind == IslandPanel::Kind::meeting) meetingTick_.start();
    else meetingTick_.stop();
    Q_EMIT promptChanged();
}

QString IslandView::recordingCaption() const { return island::recordingCaption(session_.appName()); }
QString IslandView::title() const { return session_.title(); }

QVariantList IslandView::chips() const {
    return chipMaps(island::participantChips(session_.participants(), session_.speaking(),
                                             [this](const QString& l) { return prompts_.guess(l); }));
}

QString IslandView::silentHint() const {
    // Not while the other side is shown speaking before its voice has a name; while nothing is
    // written nothing is heard either, and the write hint says why.
    const bool heard = !session_.heard().isEmpty() || session_.themSpoke();
    // Missing system audio has its own hint below, so these two are not shown together.
    return !heard && !session_.noSystemAudio() && !session_.writeProblem() ? island::silentHint() : QString();
}
QString IslandView::systemAudioHint() const { return session_.noSystemAudio() ? island::noSystemAudioHint() : QString(); }
// micGone only selects the wording; without a stall it gives no hint.
QString IslandView::micHint() const {
    if (!session_.micStalled()) return QString();
    return session_.micGone() ? island::micGoneHint() : island::micStalledHint();
}
QString IslandView::writeHint() const { return session_.writeProblem().value_or(QString()); }
QString IslandView::stopToolTip() const { return island::stopToolTip(); }
bool IslandView::busy() const { return session_.isBusy(); }
QString IslandView::idleSubtitle() const { return island::idleSubtitle(model_.armed()); }
QString IslandView::startTitle() const { return island::startTitle(session_.isBusy()); }

// --- The prompts. ---

QString IslandView::promptCaption() const {
    const IslandPanel& p = prompts_.panel();
    // The difference is signed: 90 seconds before the start gives 90.0, and 30 seconds after it
    // gives -30.0.
    if (const Meeting* m = p.meetingPayload())
        return island::meetingCaption(QDateTime::currentDateTime().msecsTo(m->start) / 1000.0, m->service);
    if (const CallApp* app = p.appPayload())
        return p.kind == IslandPanel::Kind::call ? island::callCaption(app->name) : island::callEndedCaption(app->name);
    // A guess is what separates a known voice from a new one, here and in promptHeadline.
    if (const NewVoice* v = p.voicePayload()) return v->guess ? island::knownVoiceCaption(v->at) : island::newVoiceCaption(v->at);
    return {};
}

QString IslandView::promptHeadline() const {
    const IslandPanel& p = prompts_.panel();
    if (const Meeting* m = p.meetingPayload()) return m->title;
    if (p.kind == IslandPanel::Kind::call) return QStringLiteral(u"Похоже, начался звонок. Записать?");
    if (p.kind == IslandPanel::Kind::callEnded) return QStringLiteral(u"Похоже, звонок закончился");
    if (const NewVoice* v = p.voicePayload())
        return v->guess ? island::knownVoiceHeadline(*v->guess) : QStringLiteral(u"Говорит кто-то новый. Как его зовут?");
    return {};
}

QString IslandView::promptLine() const {
    const IslandPanel& p = prompts_.panel();
    if (const Meeting* m = p.meetingPayload()) return island::timeSpan(m->start, m->end);
    if (p.kind == IslandPanel::Kind::call) return island::calendarNowLine(model_.calendar().currentMeeting());
    if (p.kind == IslandPanel::Kind::callEnded) return QStringLiteral(u"Запись ещё идёт.");
    // A guess alone is not enough for this line; it must also be marked sure.
    if (const NewVoice* v = p.voicePayload(); v && v->guess && v->sure)
        return QStringLiteral(u"Ждали на этой встрече, голос очень похож");
    return {};
}

QVariantList IslandView::promptChips() const {
    if (const Meeting* m = prompts_.panel().meetingPayload()) return chipMaps(island::attendeeChips(m->attendees));
    return {};
}

// A clip that is present but empty counts as no clip.
bool IslandView::hasClip() const {
    const NewVoice* v = prompts_.panel().voicePayload();
    return v && v->clip && !v->clip->isEmpty();
}

bool IslandView::sure() const {
    const NewVoice* v = prompts_.panel().voicePayload();
    return v && v->sure;
}

// Levels have no change signal here; the reader has to poll them.
std::pair<float, float> IslandView::levels() { return model_.recorder().readLevels(); }

// Keeps the outline at this moment of the animation, apart from shape(), which already gives the
// target. Equal reports emit nothing.
void IslandView::reportDrawn(bool visible, const QRectF& rect, double topRadius, double bottomRadius) {
    const Drawn now{visible, rect, topRadius, bottomRadius};
    if (now == drawn_) return;
    drawn_ = now;
    Q_EMIT drawnChanged();
}

// --- Actions. ---

void IslandView::tapClosed() { prompts_.show(IslandPanel::record()); }
void IslandView::showRecord() { prompts_.show(IslandPanel::record()); }
void IslandView::showHistory() { prompts_.show(IslandPanel::history()); }

// openPage may be unset; the panel then just closes.
void IslandView::openSettings() {
    prompts_.show(IslandPanel::none());
    if (model_.openPage) model_.openPage(QStringLiteral("#settings"));
}

void IslandView::startRecording() { model_.startRecording(std::nullopt, std::nullopt); }

// Does nothing without a running recording or while the session is busy.
void IslandView::stopRecording() {
    if (session_.isRecording() && !session_.isBusy()) model_.stop();  // nobody awaits it
}

// The voice may have left the map since its chip was drawn; an unknown label leaves the panel as
// it is.
void IslandView::nameUnnamed(const QString& label) {
    const auto it = prompts_.voices().find(label);
    if (it != prompts_.voices().end()) prompts_.show(IslandPanel::newVoice(it->second));
}

void IslandView::dismiss() { prompts_.show(IslandPanel::none()); }

// m points into the panel being shown, so the meeting is armed before show replaces that panel.
void IslandView::remindMeeting() {
    if (const Meeting* m = prompts_.panel().meetingPayload()) {
        model_.setArmed(*m);
        prompts_.show(IslandPanel::none());
    }
}

void IslandView::recordCall() {
    if (const CallApp* app = prompts_.panel().appPayload()) model_.startRecording(*app, std::nullopt);
}

void IslandView::playClip() {
    const NewVoice* v = prompts_.panel().voicePayload();
    if (v && v->clip) prompts_.clipPlayer().play(*v->clip);
}

void IslandView::denyGuess() {
    if (const NewVoice* v = prompts_.panel().voicePayload()) prompts_.denyGuess(*v);
}

// Accepting a guess takes the same path as typing that name in nameVoice.
void IslandView::confirmGuess() {
    if (const NewVoice* v = prompts_.panel().voicePayload(); v && v->guess) prompts_.nameVoice(*v, *v->guess);
}

void IslandView::nameVoice(const QString& name) {
    if (const NewVoice* v = prompts_.panel().voicePayload()) prompts_.nameVoice(*v, name);
}

void IslandView::skipVoice() { prompts_.nextVoice(); }
void IslandView::keepPrompt() { prompts_.keepPrompt(); }
// At most eight names; mid returns a shorter list whole.
QStringList IslandView::invitedNames() const { return prompts_.invitedNames().mid(0, 8); }
QStringList IslandView::knownNames() const { return prompts_.knownNames(); }
QString IslandView::namePlaceholder(const QStringList& invited) const { return island::namePlaceholder(invited); }
bool IslandView::canSave(const QString& name) const { return island::canSave(name); }

QString IslandView::nameProblem(const QString& name) const { return island::nameProblem(name); }

}  // namespace zelmor
