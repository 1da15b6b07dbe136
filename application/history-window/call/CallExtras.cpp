/*
 * Turns one call's record, its stored summary and the transcriber's jobs into the texts, lists and
 * button states of a panel, and sends the user's choices back out. What is shown comes from
 * `summary_`, read from disk and replaced as a whole; a task decision changes the file first and
 * then reads it back, so the memory copy is never edited in place. A press of the summary button
 * runs a word count off the main thread, then the job, and both count as running. Coroutines hold
 * a QPointer to the panel and test it after each wait, because the panel may be destroyed while
 * they are suspended.
 */
#include "CallExtras.h"

#include "Background.h"
#include "CallFolder.h"
#include "CallLibrary.h"
#include "ErrorText.h"
#include "Guard.h"
#include "ModelStore.h"
#include "OutsideText.h"
#include "SpeakersKit.h"
#include "Summarizer.h"
#include "TextHelpers.h"
#include "TranscriberService.h"
#include "ZelmorError.h"

#include <QCoroSignal>
#include <QPointer>
#include <chrono>
#include <tuple>

namespace zelmor {

CallExtras::CallExtras(CallRecord call, TranscriberService& transcriber, ModelStore& llm, Services services,
                       QObject* parent)
    : QObject(parent), call_(std::move(call)), transcriber_(transcriber), llm_(llm), services_(std::move(services)) {
    // Taken before the signals are connected: a job already under way is the starting state, so
    // its end is seen as a change and brings the new summary in.
    wasRunning_ = running();
    if (QObject* jobs = transcriber.object()) {
        // Connected by name, since the service hands out a plain QObject; a renamed signal or slot
        // would fail only at run time, with no compile error.
        connect(jobs, SIGNAL(summarizingChanged()), this, SLOT(jobsChanged()));
        connect(jobs, SIGNAL(summaryErrorsChanged()), this, SIGNAL(summaryErrorChanged()));
    }
    // The button's text and the question field both depend on modelPresent(), so all three are
    // told together.
    const auto modelMoved = [this] {
        Q_EMIT modelChanged();
        Q_EMIT summaryButtonChanged();
        Q_EMIT questionEnabledChanged();
    };
    connect(&llm, &ModelStore::statesChanged, this, modelMoved);
    connect(&llm, &ModelStore::selectedChanged, this, modelMoved);
    reloadSummary();
}

void CallExtras::setCall(CallRecord call) {
    if (call == call_) return;
    // Compared before the move below replaces the old record.
    const bool reread = call.speakers != call_.speakers || call.summary != call_.summary;
    call_ = std::move(call);
    Q_EMIT summaryButtonChanged();
    Q_EMIT questionEnabledChanged();
    if (reread) reloadSummary();
}

void CallExtras::jobsChanged() {
    // A job that starts, by a press or by itself, leaves no earlier refusal standing.
    if (transcriber_.isSummarizing(folderName())) setRefusal(std::nullopt);
    Q_EMIT summaryErrorChanged();
    followRunning();
}

// Reports only real turns of running(). When a press's count passes straight into its job the
// value stays true, so views see one start and one end, not a flicker between them. The reread at
// the end picks up what the job wrote.
void CallExtras::followRunning() {
    const bool now = running();
    if (now == wasRunning_) return;
    wasRunning_ = now;
    Q_EMIT runningChanged();
    Q_EMIT summaryButtonChanged();
    reloadSummary();
}

// Only a standing refusal is worked out anew, and without starting a job. It stays on screen until
// the count ends, then goes or is replaced.
void CallExtras::transcriptChanged() {
    // A press under way counts the words as they are now anyway.
    if (!refusal_ || checking_) return;
    startGuarded(this, check(false), [this](const QString& failure) { setRefusal(failure); });
}

// A summary that can no longer be read becomes none and leaves the panel. An equal one emits
// nothing, so views keep their rows.
void CallExtras::reloadSummary() {
    std::optional<CallSummary> next = CallSummary::tryRead(call_.url);
    if (next == summary_) return;
    summary_ = std::move(next);
    Q_EMIT summaryChanged();
    Q_EMIT summaryButtonChanged();
}

void CallExtras::changeTask(const CallSummary::Item& item, bool task, const std::optional<QString>& who) {
    startGuarded(this, decide(item, task, who), [this](const QString& failure) { setProblem(failure); });
}

QCoro::Task<void> CallExtras::decide(CallSummary::Item item, bool task, std::optional<QString> who) {
    const QPointer<CallExtras> self(this);
    const Underway<CallExtras> underway(this, &CallExtras::deciding_);
    // Everything the write needs is captured by value: it runs elsewhere and may outlast the
    // panel.
    std::function<void()> write = [folder = call_.url, item = std::move(item), task, who = std::move(who)] {
        // Tested when the write's turn comes, not when it was asked for, as the folder may go
        // while it waits.
        if (const std::optional<QString> gone = CallFolder::missing(folder)) throw ZelmorError(*gone);
        CallLibrary::setTask(folder, item, task, who);
    };
    std::optional<QString> failure;
    try {
        // On the call page's path, after its edits asked before it, which may rewrite summary.json too.
        QCoro::Task<void> writing =
            services_.write ? services_.write(std::move(write)) : inBackground(std::move(write), &CallLibrary::editThread());
        co_await std::move(writing);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) co_return;
    setProblem(std::move(failure));
    // Read back after a failure too, so the list shows what the file really holds.
    reloadSummary();
}

// Speakers come first, and attendees add only new names: speakers Anna and Boris with attendees
// Boris and Vera give Anna, Boris, Vera. One attendee that is not a string discards the whole
// attendee list, leaving the speakers alone.
QStringList CallExtras::assigneeNames() const {
    QStringList names = call_.speakers;
    const nlohmann::json meta = CallLibrary::metadata(call_.url);
    const auto list = meta.find("attendees");
    if (list == meta.end() || !list->is_array()) return names;
    QStringList attendees;
    for (const nlohmann::json& a : *list) {
        if (!a.is_string()) return names;
        attendees.append(QString::fromStdString(a.get<std::string>()));
    }
    for (const QString& a : attendees)
        if (!names.contains(a)) names.append(a);
    return names;
}

QCoro::Task<void> CallExtras::ask() {
    const QString asked = question_.trimmed();
    // One question at a time; a refused one leaves the field as typed, because the clearing comes
    // after this test.
    if (asked.isEmpty() || asking_) co_return;
    setQuestion(QString());
    setAsking(true);
    QPointer<CallExtras> self(this);
    // A press that counts the words starts its job first: the question waits its turn behind it.
    while (checking_) {
        // The wait is limited to a second and the loop tests `checking_` again, so a signal that
        // came before the wait began costs a short delay, not an endless one.
        QCoro::Task<std::optional<std::tuple<>>> counted = qCoro(this, &CallExtras::wordsCounted, std::chrono::seconds(1));
        co_await std::move(counted);
        if (!self) co_return;
    }
    QString answer;
    try {
        QCoro::Task<QString> job = transcriber_.ask(call_.url, asked);
        answer = co_await std::move(job);
    } catch (...) {
        // A failure is shown as the answer to its question, so the text the user typed, already
        // cleared from the field, is still in the list.
        answer = errorText(std::current_exception());
    }
    // An answer for a panel that has gone is shown nowhere.
    if (!self) co_return;
    answers_.emplace_back(asked, answer);
    Q_EMIT answersChanged();
    setAsking(false);
}

void CallExtras::submitQuestion() {
    // Runs on by itself; the dropped task handle does not end it, and it shows its own failure.
    (void)ask();
}

void CallExtras::pressSummaryButton() {
    // An empty label means no press is possible. As it is empty while running, a second press
    // cannot begin another count during the first.
    if (summaryButton().isEmpty()) return;
    if (!modelPresent()) {
        if (services_.openPage) services_.openPage(QStringLiteral("#models"));
        return;
    }
    setChecking(true);
    startGuarded(this, check(true), [this](const QString& failure) {
        // Without the reset below, a failed count would leave the panel running and keep waiting
        // questions in their loop.
        setRefusal(failure);
        setChecking(false);
    });
}

std::optional<QString> CallExtras::refusalOf(const QString& folder) {
    // The job would end at once without a word: the panel says why instead.
    const std::vector<TranscriptFile::Phrase> phrases = TranscriptFile::read(folder).segments;
    // A transcript with no phrases at all is not refused here; only one that has phrases but too
    // few words is.
    if (!phrases.empty() && !Summarizer::enoughWords(phrases)) return tooShortText();
    return std::nullopt;
}

QCoro::Task<void> CallExtras::check(bool start) {
    const QPointer<CallExtras> self(this);
    // A later count outdates this one: if a press begins count 2 while count 1 is still reading,
    // count 1 ends without touching the panel. A press's own count is never outdated, since
    // transcriptChanged() and the button both hold back while `checking_` is set.
    const unsigned mine = ++checks_;
    const QString folder = call_.url;
    std::optional<QString> refusal;
    try {
        QCoro::Task<std::optional<QString>> counting = inBackground([folder] { return refusalOf(folder); });
        refusal = co_await std::move(counting);
    } catch (...) {
        // The job would fail on the same file: the panel says so now.
        refusal = errorText(std::current_exception());
    }
    if (!self || mine != checks_) co_return;
    // The job is started before `checking_` is cleared below, so running() has no gap between the
    // two and a waiting question queues behind the job.
    if (start && !refusal)
        startGuarded(this, transcriber_.summarize(folder), [this](const QString& failure) { setRefusal(failure); });
    setRefusal(std::move(refusal));
    if (start) setChecking(false);
}

void CallExtras::setRefusal(std::optional<QString> refusal) {
    if (refusal == refusal_) return;
    refusal_ = std::move(refusal);
    Q_EMIT summaryErrorChanged();
}

void CallExtras::setChecking(bool on) {
    if (on == checking_) return;
    checking_ = on;
    followRunning();
    // Emitted last, when `checking_` is already false, so that a question woken by it leaves its
    // loop.
    if (!on) Q_EMIT wordsCounted();
}

// The result points into `summary_` and is good only until the next reload. An index from a row
// that has since gone, or a missing list of possible tasks, gives null, and callers then do
// nothing.
const CallSummary::Item* CallExtras::itemAt(bool maybe, int index) const {
    if (!summary_ || index < 0) return nullptr;
    const std::vector<CallSummary::Item>* list = maybe ? (summary_->maybe ? &*summary_->maybe : nullptr) : &summary_->tasks;
    if (!list || index >= int(list->size())) return nullptr;
    return &(*list)[size_t(index)];
}

void CallExtras::chooseAssignee(bool maybe, int index, const QString& name) {
    if (const CallSummary::Item* item = itemAt(maybe, index)) changeTask(CallSummary::Item(*item), true, name);
}

void CallExtras::chooseOther(bool maybe, int index) {
    const CallSummary::Item* item = itemAt(maybe, index);
    if (!item) return;
    otherName_.clear();
    // Kept as a copy, since the summary may be reloaded while the dialog is open.
    naming_ = *item;
    Q_EMIT namingChanged();
}

void CallExtras::assignOther() {
    if (!naming_) return;
    const CallSummary::Item item = *naming_;
    const QString name = typedName(otherName_);
    // A name that is too long keeps the dialog open with its text. An empty one closes it and
    // decides nothing.
    if (SpeakersKit::nameLengthProblem(name)) return;
    closeNaming();
    if (!name.isEmpty()) changeTask(item, true, name);
}

void CallExtras::closeNaming() {
    if (!naming_) return;
    naming_.reset();
    Q_EMIT namingChanged();
}

void CallExtras::keep(int index) {
    // Passes no name at all, unlike chooseAssignee(), where the empty text is itself a choice.
    if (const CallSummary::Item* item = itemAt(true, index)) changeTask(CallSummary::Item(*item), true, std::nullopt);
}

void CallExtras::remove(bool maybe, int index) {
    if (const CallSummary::Item* item = itemAt(maybe, index)) changeTask(CallSummary::Item(*item), false, std::nullopt);
}

void CallExtras::goToQuote(bool maybe, int index) {
    if (const CallSummary::Item* item = itemAt(maybe, index); item && services_.seek) services_.seek(item->at);
}

QString CallExtras::whatText(const CallSummary::Item& item) {
    if (item.what.isEmpty()) return item.what;
    // Whole code points, so a letter beyond the basic plane is raised as one.
    const qsizetype first = item.what[0].isHighSurrogate() && item.what.size() > 1 ? 2 : 1;
    return item.what.left(first).toUpper() + item.what.mid(first);
}

QString CallExtras::quoteLine(const CallSummary::Item& item) {
    QString line;
    if (item.said) line = speakerDisplayName(*item.said) + QStringLiteral(", ");
    return line + clockText(item.at) + QStringLiteral(u": «") + item.quote + QStringLiteral(u"»");
}

// The keys are read by name in the views. `who` stays as stored, even when empty, while `whoShown`
// is for display only.
QVariantMap CallExtras::itemMap(const CallSummary::Item& item) {
    return {{QStringLiteral("what"), whatText(item)},
            {QStringLiteral("who"), item.who},
            {QStringLiteral("whoShown"), item.who.isEmpty() ? QStringLiteral(u"Не назначен") : speakerDisplayName(item.who)},
            {QStringLiteral("due"), item.due},
            {QStringLiteral("quoteLine"), quoteLine(item)},
            {QStringLiteral("at"), item.at}};
}

bool CallExtras::running() const { return checking_ || transcriber_.isSummarizing(folderName()); }

bool CallExtras::modelPresent() const { return llm_.installedURL(llm_.selected()).has_value(); }

QVariantList CallExtras::tasks() const {
    QVariantList out;
    if (summary_)
        for (const CallSummary::Item& i : summary_->tasks) out.append(itemMap(i));
    return out;
}

QVariantList CallExtras::maybe() const {
    QVariantList out;
    if (summary_ && summary_->maybe)
        for (const CallSummary::Item& i : *summary_->maybe) out.append(itemMap(i));
    return out;
}

// Empty for a missing list and for an empty one; three items give «Возможно, задачи · 3».
QString CallExtras::maybeLabel() const {
    if (!summary_ || !summary_->maybe || summary_->maybe->empty()) return {};
    return QStringLiteral(u"Возможно, задачи · ") + QString::number(summary_->maybe->size());
}

void CallExtras::setShowMaybe(bool on) {
    if (on == showMaybe_) return;
    showMaybe_ = on;
    Q_EMIT showMaybeChanged();
}

// The refusal belongs to the newest press, so it hides an older job's error until jobsChanged()
// sees a job start and clears it.
QString CallExtras::summaryError() const {
    if (refusal_) return *refusal_;
    return transcriber_.summaryError(folderName()).value_or(QString());
}

QString CallExtras::tooShortText() { return QStringLiteral(u"Итоги не подвести: в звонке меньше 40 слов."); }

// The order matters: a running job hides the button even with no model installed, and a call
// without a transcript never offers the download.
QString CallExtras::summaryButton() const {
    if (running() || !call_.hasTranscript || call_.isEmpty) return {};
    if (!modelPresent()) return QStringLiteral(u"Скачать модель");
    return summary_ ? QStringLiteral(u"Подвести заново") : QStringLiteral(u"Подвести итоги");
}

void CallExtras::setQuestion(const QString& text) {
    if (text == question_) return;
    question_ = text;
    Q_EMIT questionChanged();
}

QVariantList CallExtras::answersList() const {
    QVariantList out;
    for (const auto& [q, a] : answers_)
        out.append(QVariantMap{{QStringLiteral("question"), q}, {QStringLiteral("answer"), a}});
    return out;
}

// A running count or summary job does not disable the field; ask() does its own waiting for the
// count.
bool CallExtras::questionEnabled() const { return !asking_ && call_.hasTranscript && modelPresent(); }

QVariantMap CallExtras::namingMap() const {
    if (!naming_) return {};
    return {{QStringLiteral("what"), naming_->what}};
}

void CallExtras::setOtherName(const QString& text) {
    if (text == otherName_) return;
    otherName_ = text;
    // The name shares the dialog's signal, so the length problem is worked out again at each
    // keystroke.
    Q_EMIT namingChanged();
}

QString CallExtras::otherNameProblem() const {
    // Judges the same typedName() form that assignOther() tests, so the message and the refusal
    // agree.
    return naming_ ? SpeakersKit::nameLengthProblem(typedName(otherName_)).value_or(QString()) : QString();
}

void CallExtras::setProblem(std::optional<QString> problem) {
    if (problem == problem_) return;
    problem_ = std::move(problem);
    Q_EMIT problemChanged();
}

void CallExtras::setAsking(bool on) {
    if (on == asking_) return;
    asking_ = on;
    Q_EMIT askingChanged();
    Q_EMIT questionEnabledChanged();
}

}  // namespace zelmor
