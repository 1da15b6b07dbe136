#include "CallPage.h"

#include "CallFolder.h"
#include "CallTrash.h"
#include "DiskUsage.h"
#include "ErrorText.h"
#include "Guard.h"
#include "OutsideText.h"
#include "PlayerBar.h"
#include "SpeakersKit.h"
#include "TextHelpers.h"

#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <sys/stat.h>

namespace zelmor {

namespace {

const QString me = QStringLiteral(u"Я");
const QString automatic = QStringLiteral(u"Собеседник");

bool isAutomatic(const QString& label) { return label.startsWith(automatic); }

// The files the page shows: a change of any means another writer moved the call on.
const QStringList shownFiles{QLatin1String(TranscriptFile::fileName), QLatin1String(SpeakersKit::callFileName),
                             QLatin1String(NameHints::fileName), QLatin1String(CallFolder::metaName)};

void putOnClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

}  // namespace

CallPage::CallPage(CallRecord call, CallStatus status, Services services, QObject* parent)
    : QObject(parent), call_(std::move(call)), status_(std::move(status)), services_(std::move(services)) {
    connect(&player_, &CallPlayer::timeChanged, this, &CallPage::updateActive);
    connect(&player_, &CallPlayer::playingChanged, this, &CallPage::updateActive);
    // A writer replaces a file by renaming another onto it, which only the folder's watch sees;
    // a burst of writes is read once it has settled.
    filesSettle_.setSingleShot(true);
    filesSettle_.setInterval(250);
    connect(&filesSettle_, &QTimer::timeout, this, &CallPage::filesChanged);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &filesSettle_, qOverload<>(&QTimer::start));
    connect(&watcher_, &QFileSystemWatcher::fileChanged, &filesSettle_, qOverload<>(&QTimer::start));
}

CallPage::~CallPage() { player_.stop(); }

// --- Given by the window. ---

void CallPage::setCall(CallRecord call) {
    if (call == call_) return;
    const bool speakersChanged = call.speakers != call_.speakers;
    call_ = std::move(call);
    Q_EMIT callChanged();
    if (speakersChanged && shown_) loadData();
}

void CallPage::setStatus(CallStatus status) {
    if (status == status_) return;
    setEditableFrom([&] { status_ = std::move(status); });
    // The entry goes only once the job behind the states has rewritten what it would restore.
    if (undo_ && filesMovedOn()) setUndo(std::nullopt);
    Q_EMIT statusChanged();
    if (shown_) loadData();
}

void CallPage::setJobs(bool summarizing, bool finishing) {
    const bool ended = (summarizing_ && !summarizing) || (finishing_ && !finishing);
    setEditableFrom([&] {
        summarizing_ = summarizing;
        finishing_ = finishing;
    });
    // A job that wrote the call's files has taken the undo entry's ground away.
    if (ended && undo_ && filesMovedOn()) setUndo(std::nullopt);
}

bool CallPage::editsLocked(const CallStatus& status, bool summarizing, bool finishing) {
    return finishing || summarizing || status.kind == CallStatus::Kind::working || status.kind == CallStatus::Kind::queued;
}

void CallPage::setEditableFrom(const std::function<void()>& change) {
    const bool was = editable();
    change();
    if (editable() != was) Q_EMIT editableChanged();
}

// --- Loading. ---

void CallPage::show() {
    if (shown_) return;
    shown_ = true;
    startPlayerLoad();
    loadData();
    watchFiles();
}

void CallPage::hide() {
    shown_ = false;
    filesSettle_.stop();
    if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
    ++playerLoads_;
    playerReady_ = false;
    pendingSeek_.reset();
    player_.stop();
    // What the page said and offered belongs to its showing: the window closed takes it along.
    setUndo(std::nullopt);
    setError(std::nullopt);
    setRenaming(std::nullopt);
    setDropTarget(false, dropTarget_.value_or(QString()));
}

QStringList CallPage::filesSignature() const {
    QStringList out;
    for (const QString& name : shownFiles) {
        const QFileInfo file(call_.url + QLatin1Char('/') + name);
        out.append(file.exists() ? QString::number(file.size()) + QLatin1Char(' ') +
                                       QString::number(file.lastModified().toMSecsSinceEpoch()) + QLatin1Char(' ') +
                                       QString::number(file.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch())
                                 : QString());
    }
    return out;
}

void CallPage::watchFiles() {
    if (!shown_) return;
    if (!watcher_.directories().contains(call_.url)) watcher_.addPath(call_.url);
    for (const QString& name : shownFiles) {
        const QString path = call_.url + QLatin1Char('/') + name;
        if (!watcher_.files().contains(path) && QFileInfo::exists(path)) watcher_.addPath(path);
    }
}

void CallPage::filesChanged() {
    watchFiles();
    if (!shown_ || filesSignature() == loadedFiles_) return;
    reload();
}

void CallPage::loadData() {
    loadedFiles_ = filesSignature();
    turns_ = CallLibrary::turns(call_.url);
    hints_ = NameHints::tryRead(call_.url).value_or(NameHints{});
    guesses_ = CallLibrary::guesses(call_.url, call_.speakers);
    turnList_.setTurns(turns_);
    Q_EMIT turnsChanged();
    updateCard();
    updateActive();
}

void CallPage::reload() {
    loadData();
    if (services_.reloadCalls) services_.reloadCalls();
}

void CallPage::startPlayerLoad() {
    playerReady_ = false;
    ++playerLoads_;
    // Runs on by itself; the dropped task handle does not end it.
    (void)loadPlayer();
}

QCoro::Task<void> CallPage::loadPlayer() {
    QPointer<CallPage> self(this);
    const unsigned load = playerLoads_;
    QCoro::Task<void> loading = player_.load(call_.url);
    co_await std::move(loading);
    if (!self || load != playerLoads_) co_return;
    playerReady_ = true;
    if (pendingSeek_) {
        const double t = *pendingSeek_;
        pendingSeek_.reset();
        seekPlayer(t);
    }
}

// --- Header actions. ---

void CallPage::deleteCall() {
    ++playerLoads_;
    playerReady_ = false;
    player_.stop();
    if (services_.deleteCall) services_.deleteCall(call_);
    // A trash entry of the same name may be an older call: only an empty path means this one went.
    struct stat st {};
    if (::lstat(QFile::encodeName(call_.url).constData(), &st) != 0 && errno == ENOENT) {
        if (services_.leave) services_.leave();
        return;
    }
    const QString notice = services_.notice ? services_.notice() : QString();
    setError(notice.isEmpty() ? std::nullopt : std::optional<QString>(notice));
    if (shown_) startPlayerLoad();
}

void CallPage::copyTranscript() {
    if (turns_.empty()) return;
    putOnClipboard(ExportFormat::plainText(turns_));
    setCopied(true);
    // Each copy has its own reset; the first one ends the confirmation.
    QTimer::singleShot(1500, this, [this] { setCopied(false); });
}

ExportFormat CallPage::defaultFormat() const { return turns_.empty() ? ExportFormat::m4a : ExportFormat::md; }

void CallPage::exportDefault() { exportAs(defaultFormat()); }

QObject* CallPage::exportAs(ExportFormat format, std::function<void()> done) {
    if (format != ExportFormat::m4a && turns_.empty()) return nullptr;
    return format.exportCall(call_, turns_, std::move(done));
}

void CallPage::exportFormat(const QString& raw) {
    if (const std::optional<ExportFormat> format = ExportFormat::fromRawValue(raw)) exportAs(*format);
}

bool CallPage::formatEnabled(const QString& raw) const { return raw == QStringLiteral("m4a") || !turns_.empty(); }

QString CallPage::deleteTooltip() {
    return QStringLiteral(u"Удалить: звонок переедет в корзину на ") +
           QString::asprintf("%lld", (long long)CallTrash::retentionDays) + QStringLiteral(u" дней");
}

bool CallPage::filesMovedOn() const {
    if (!undo_) return false;
    const CallLibrary::Snapshot now = CallLibrary::snapshot(call_.url);
    if (now.files.size() != undo_->after.files.size()) return true;
    for (size_t i = 0; i < now.files.size(); ++i) {
        const auto& [path, content] = now.files[i];
        // Before-bytes are what a failed restore left; writing them again loses nothing.
        if (now.unreadable.contains(path) ||
            (content != undo_->after.files[i].second && content != undo_->before.files[i].second))
            return true;
    }
    return false;
}

void CallPage::adoptOwnWrite(const CallLibrary::Snapshot& was) {
    if (!undo_) return;
    const CallLibrary::Snapshot now = CallLibrary::snapshot(call_.url);
    if (now.files.size() != was.files.size() || now.files.size() != undo_->after.files.size()) return;
    for (size_t i = 0; i < now.files.size(); ++i) {
        if (now.files[i] == was.files[i]) continue;
        auto& before = undo_->before.files[i].second;
        auto& after = undo_->after.files[i].second;
        // A file the edit left alone keeps this change through the undo too.
        if (before == after) before = now.files[i].second;
        after = now.files[i].second;
    }
}

void CallPage::undoLast() {
    if (!undo_ || !editable()) return;
    if (filesMovedOn()) {
        // Writing the snapshot back now would throw away what changed since; the entry stays.
        setError(QStringLiteral(u"Эту правку уже не отменить: файлы звонка изменились после неё."));
        // Its button could only repeat that; the error line keeps the reason.
        setUndo(std::nullopt);
    } else {
        guarded(
            [this] {
                CallLibrary::restore(undo_->before);
                setUndo(std::nullopt);
            },
            [this](const QString& failure) { setError(failure); });
    }
    reload();
}

void CallPage::reversibleEdit(const QString& description, const std::function<void()>& operation) {
    if (!editable()) return;
    if (const std::optional<QString> gone = CallFolder::missing(call_.url)) {
        setError(gone);
        reload();
        return;
    }
    CallLibrary::Snapshot before = CallLibrary::snapshot(call_.url);
    guarded(
        [&] {
            operation();
            setUndo(Undo{description, std::move(before), CallLibrary::snapshot(call_.url)});
            setError(std::nullopt);
        },
        [&](const QString& failure) {
            // The edit's own failure is the one the user can act on, not the restore's.
            guarded([&] { CallLibrary::restore(before); }, [](const QString&) {});
            setError(failure);
        });
    reload();
}

// --- Speakers. ---

void CallPage::startRename(const QString& label) {
    newName_ = isAutomatic(label) ? QString() : label;
    setRenaming(label);
}

void CallPage::cancelRename() { setRenaming(std::nullopt); }

void CallPage::commitRename(const QString& oldLabel, const QString& text) {
    const QString name = text.trimmed();
    if (renaming_ == oldLabel && SpeakersKit::nameLengthProblem(name)) {
        setNewName(text);
        return;
    }
    setRenaming(std::nullopt);
    if (name.isEmpty() || name == oldLabel) return;
    if (call_.speakers.contains(name)) return merge(oldLabel, name);
    reversibleEdit(speakerDisplayName(oldLabel) + QStringLiteral(u" теперь ") + name,
                   [&] { CallLibrary::renameSpeaker(call_.url, oldLabel, name); });
}

void CallPage::merge(const QString& x, const QString& y) {
    // A name the user gave always stays.
    QString from = x, into = y;
    if (isAutomatic(y) && !isAutomatic(x)) std::swap(from, into);
    bool forget = true;
    if (services_.calls)
        for (const CallRecord& other : services_.calls())
            if (other.id() != call_.id() && other.speakers.contains(from)) forget = false;
    reversibleEdit(speakerDisplayName(from) + QStringLiteral(u" теперь ") + speakerDisplayName(into), [&] {
        CallLibrary::mergeSpeaker(call_.url, into, from);
        CallLibrary::renameInSummary(call_.url, from, into);
        if (into != me) SpeakersKit::mergeSpeakers(call_.url, VoiceLibraryFile::ofRecordings(), from, into, forget);
    });
}

bool CallPage::dropSpeaker(const QStringList& texts, const QString& target) {
    if (texts.isEmpty() || !editable()) return false;
    const QString dropped = texts.first();
    if (dropped == target || dropped == me || !call_.speakers.contains(dropped)) return false;
    merge(dropped, target);
    return true;
}

void CallPage::setDropTarget(bool targeted, const QString& label) {
    std::optional<QString> next = dropTarget_;
    if (targeted) next = label;
    else if (dropTarget_ == label) next.reset();
    if (next == dropTarget_) return;
    dropTarget_ = std::move(next);
    Q_EMIT dropTargetChanged();
}

void CallPage::dropGuess(const QString& label, const QString& key, const QString& name) {
    reversibleEdit(speakerDisplayName(label) + QStringLiteral(u" — не ") + name,
                   [&] { SpeakersKit::dropGuess(call_.url, key); });
}

void CallPage::listen(int turnId) {
    const Turn* turn = turnById(turnId);
    if (!turn) return;
    seek(turn->start);
    if (!player_.playing()) player_.toggle();
}

void CallPage::dismissHint(const NameHint& hint) {
    if (!editable()) return;
    hints_.dismissed.append(hint.id());
    const CallLibrary::Snapshot was = CallLibrary::snapshot(call_.url);
    guarded([this] { hints_.save(call_.url); }, [this](const QString& failure) { setError(failure); });
    // The page's own write: the undo entry must neither count it as foreign nor take it back.
    adoptOwnWrite(was);
    updateCard();
}

void CallPage::dismissHintCard() {
    if (card_.value(QStringLiteral("kind")) != QStringLiteral("hint")) return;
    dismissHint(NameHint{card_.value(QStringLiteral("speaker")).toString(), card_.value(QStringLiteral("name")).toString(),
                         card_.value(QStringLiteral("quote")).toString()});
}

void CallPage::confirmCard() {
    if (card_.isEmpty()) return;
    commitRename(card_.value(QStringLiteral("speaker")).toString(), card_.value(QStringLiteral("name")).toString());
}

void CallPage::refuseCard() {
    const QString kind = card_.value(QStringLiteral("kind")).toString();
    if (kind == QStringLiteral("guess"))
        dropGuess(card_.value(QStringLiteral("speaker")).toString(), card_.value(QStringLiteral("key")).toString(),
                  card_.value(QStringLiteral("name")).toString());
    else if (kind == QStringLiteral("hint"))
        dismissHintCard();
}

QStringList CallPage::attendeeChoices(const QString& label) const {
    if (!isAutomatic(label)) return {};
    const nlohmann::json meta = CallLibrary::metadata(call_.url);
    const auto list = meta.find("attendees");
    if (list == meta.end() || !list->is_array()) return {};
    QStringList out;
    for (const nlohmann::json& a : *list) {
        if (!a.is_string()) return {};
        // Drawn as written, also from a file written before its texts were cleaned where they enter.
        out.append(cleanText(QString::fromStdString(a.get<std::string>()), Lines::one));
    }
    out.removeIf([&](const QString& a) { return call_.speakers.contains(a); });
    return out;
}

QStringList CallPage::mergeChoices(const QString& label) const {
    if (label == me || call_.speakers.size() < 2) return {};
    QStringList out = call_.speakers;
    out.removeAll(label);
    return out;
}

void CallPage::updateCard() {
    QVariantMap next;
    for (const QString& label : call_.speakers) {
        const auto guess = guesses_.find(label);
        if (guess == guesses_.end()) continue;
        // The longest turn of the speaker; of equal ones the first.
        int longest = -1;
        double length = -1;
        for (const Turn& t : turns_)
            if (t.speaker == label && t.end - t.start > length) {
                length = t.end - t.start;
                longest = t.id;
            }
        next = {{QStringLiteral("kind"), QStringLiteral("guess")},
                {QStringLiteral("speaker"), label},
                {QStringLiteral("key"), guess->second.voice},
                {QStringLiteral("name"), guess->second.name},
                {QStringLiteral("listenTurn"), longest}};
        break;
    }
    if (next.isEmpty()) {
        const std::vector<NameHint> visible = hints_.visible(turns_);
        if (!visible.empty())
            next = {{QStringLiteral("kind"), QStringLiteral("hint")},
                    {QStringLiteral("speaker"), visible.front().speaker},
                    {QStringLiteral("name"), visible.front().name},
                    {QStringLiteral("quote"), visible.front().quote}};
    }
    if (next == card_) return;
    card_ = std::move(next);
    Q_EMIT cardChanged();
}

QVariantMap CallPage::guessNames() const {
    QVariantMap out;
    for (const auto& [label, guess] : guesses_) out.insert(label, guess.name);
    return out;
}

// --- Transcript. ---

void CallPage::seekTurn(int turnId) {
    if (const Turn* turn = turnById(turnId)) seek(turn->start);
}

void CallPage::seek(double seconds) {
    if (!playerReady_) {
        pendingSeek_ = seconds;
        return;
    }
    seekPlayer(seconds);
}

void CallPage::seekPlayer(double seconds) {
    const std::optional<int> was = active_;
    player_.seek(seconds);
    updateActive();
    // A seek within the turn being played centres it as well: the list may have been scrolled
    // away. A move to another turn has been centred by the move itself.
    if (active_ && active_ == was) Q_EMIT scrollToActive(*active_);
}

void CallPage::reassign(int turnId, const QString& label) {
    const Turn* found = turnById(turnId);
    if (!found) return;
    const Turn turn = *found;
    reversibleEdit(QStringLiteral(u"Реплика ") + clockText(turn.start) + QStringLiteral(u": теперь ") +
                       speakerDisplayName(label),
                   [&] { CallLibrary::reassignTurn(call_.url, label, turn); });
}

QStringList CallPage::reassignChoices(int turnId) const {
    const Turn* turn = turnById(turnId);
    if (!turn || call_.speakers.size() < 2) return {};
    QStringList out = call_.speakers;
    out.removeAll(turn->speaker);
    return out;
}

void CallPage::copyTurn(int turnId) {
    if (const Turn* turn = turnById(turnId)) putOnClipboard(turn->text);
}

void CallPage::transcribe() {
    if (services_.transcribe) services_.transcribe(call_.url);
}

void CallPage::finishRecording() {
    if (services_.finish) services_.finish(call_.url);
}

QString CallPage::failureNote(const QString& message) const {
    const bool mine = trackMissing(QLatin1String(CallFolder::me.m4a));
    const bool theirs = trackMissing(QLatin1String(CallFolder::them.m4a));
    if (mine && theirs) return QStringLiteral(u"Звук не записался.");
    if (mine) return QStringLiteral(u"Твой микрофон не записался. Собеседники записаны, их можно расшифровать.");
    if (theirs) return QStringLiteral(u"Звук собеседников не записался. Твой голос записан, его можно расшифровать.");
    if (message.contains(QStringLiteral(u"модел"), Qt::CaseInsensitive)) return message;
    return QStringLiteral(u"Запись цела. Попробуй ещё раз.");
}

bool CallPage::trackMissing(const QString& fileName) const {
    return disk::treeSize(call_.url + QLatin1Char('/') + fileName) < 8192;
}

QVariantList CallPage::timelineBars(double width) const {
    QVariantList out;
    for (const PlayerBar::Bar& b : PlayerBar::layout(turns_, player_.duration(), player_.time(), width).bars)
        out.append(QVariantMap{{QStringLiteral("x"), b.x}, {QStringLiteral("width"), b.width}, {QStringLiteral("speaker"), b.speaker}});
    return out;
}

double CallPage::playheadAt(double width, double time, double duration, double devicePixelRatio) const {
    return PlayerBar::playheadAt(duration, time, width, devicePixelRatio);
}

double CallPage::timelineTime(double x, double width) const { return PlayerBar::timeAt(x, player_.duration(), width); }

void CallPage::updateActive() {
    const std::optional<int> next = PlayerBar::activeTurn(turns_, player_.time(), player_.playing());
    if (next == active_) return;
    active_ = next;
    turnList_.setActive(active_);
    Q_EMIT activeTurnChanged();
    if (active_) Q_EMIT scrollToActive(*active_);
}

const Turn* CallPage::turnById(int id) const {
    for (const Turn& t : turns_)
        if (t.id == id) return &t;
    return nullptr;
}


// --- Properties. ---

QString CallPage::subtitle() const {
    const QString dot = QStringLiteral(u" · ");
    QString text = dayText(call_.date) + QStringLiteral(", ") + shortTimeText(call_.date.time()) + dot +
                   durationText(call_.duration);
    if (call_.app && !call_.app->isEmpty()) text += dot + *call_.app;
    return text + dot + fileSizeText(call_.bytes);
}

QString CallPage::nameProblem() const {
    return renaming_ ? SpeakersKit::nameLengthProblem(newName_.trimmed()).value_or(QString()) : QString();
}

void CallPage::setNewName(const QString& text) {
    if (text == newName_) return;
    newName_ = text;
    Q_EMIT renamingChanged();
}

void CallPage::setRenaming(std::optional<QString> label) {
    if (label == renaming_) return;
    renaming_ = std::move(label);
    Q_EMIT renamingChanged();
}

void CallPage::setUndo(std::optional<Undo> undo) {
    const bool changed = undo_.has_value() || undo.has_value();
    undo_ = std::move(undo);
    if (changed) Q_EMIT undoChanged();
}

void CallPage::setError(std::optional<QString> error) {
    if (error == error_) return;
    error_ = std::move(error);
    Q_EMIT errorChanged();
}

void CallPage::setCopied(bool copied) {
    if (copied == copied_) return;
    copied_ = copied;
    Q_EMIT copiedChanged();
}

}  // namespace zelmor
