#pragma once

#include "CallRecord.h"
#include "CallSummary.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace zelmor {

class ModelStore;
class TranscriberService;

// The summary panel beside a call's page: the call's summary and tasks from summary.json, task
// decisions through the call library, summary jobs and questions through the transcriber. The
// window makes one per selected call; questions and answers live as long as it does. It follows
// the transcriber's changes through its object, when it has one. Main thread.
class CallExtras : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool modelPresent READ modelPresent NOTIFY modelChanged)
    Q_PROPERTY(bool hasSummary READ hasSummary NOTIFY summaryChanged)
    Q_PROPERTY(QStringList points READ points NOTIFY summaryChanged)
    Q_PROPERTY(QVariantList tasks READ tasks NOTIFY summaryChanged)
    Q_PROPERTY(QVariantList maybe READ maybe NOTIFY summaryChanged)
    Q_PROPERTY(QString maybeLabel READ maybeLabel NOTIFY summaryChanged)
    Q_PROPERTY(bool showMaybe READ showMaybe WRITE setShowMaybe NOTIFY showMaybeChanged)
    Q_PROPERTY(QString summaryError READ summaryError NOTIFY summaryErrorChanged)
    // "", "Скачать модель", "Подвести итоги" or "Подвести заново".
    Q_PROPERTY(QString summaryButton READ summaryButton NOTIFY summaryButtonChanged)
    Q_PROPERTY(QString problem READ problemText NOTIFY problemChanged)
    Q_PROPERTY(QString question READ question WRITE setQuestion NOTIFY questionChanged)
    Q_PROPERTY(QVariantList answers READ answersList NOTIFY answersChanged)
    Q_PROPERTY(bool asking READ asking NOTIFY askingChanged)
    Q_PROPERTY(bool questionEnabled READ questionEnabled NOTIFY questionEnabledChanged)
    // The item the "Кто сделает?" dialog is open for: {} when closed, else {what}.
    Q_PROPERTY(QVariantMap naming READ namingMap NOTIFY namingChanged)
    Q_PROPERTY(QString otherName READ otherName WRITE setOtherName NOTIFY namingChanged)
    // Why the typed name cannot be the assignee as it stands (too long): the dialog says it under
    // the field and stays open.
    Q_PROPERTY(QString otherNameProblem READ otherNameProblem NOTIFY namingChanged)

public:
    struct Services {
        std::function<void(const QString& anchor)> openPage;  // the window's page for an anchor
        std::function<void(double seconds)> seek;            // a position request for the call page
        // The call page's path for the panel's writes (CallPage::panelWrite); without one they
        // run on the library's edit thread alone.
        std::function<QCoro::Task<void>(std::function<void()> write)> write;
    };

    // The transcriber and the store must outlive the panel.
    CallExtras(CallRecord call, TranscriberService& transcriber, ModelStore& llm, Services services,
               QObject* parent = nullptr);

    // A newer record of the same call: reloads when its speakers or its short summary changed.
    void setCall(CallRecord call);
    const CallRecord& call() const { return call_; }

    const std::optional<CallSummary>& summary() const { return summary_; }
    // summary.json as it is now; none when it cannot be read. Never fails.
    void reloadSummary();
    // One decision through the call library on its edit thread, then the reload; decisions made
    // meanwhile follow it in turn, each on the list the user saw.
    void changeTask(const CallSummary::Item& item, bool task, const std::optional<QString>& who);
    // A decision is being written.
    bool deciding() const { return deciding_ > 0; }
    // The call's speakers, then the meeting's attendees who are none of them.
    Q_INVOKABLE QStringList assigneeNames() const;
    // Submits the question field. The returned task ends with the answer in `answers`.
    QCoro::Task<void> ask();
    Q_INVOKABLE void submitQuestion();
    const std::vector<std::pair<QString, QString>>& answers() const { return answers_; }

    // --- The controls; `maybe` picks the list of possible tasks, `index` the item in it. ---
    // Counts the words off the main thread first: a job that would end at once without a word
    // is not started, and the panel says why.
    Q_INVOKABLE void pressSummaryButton();
    // A name of the assignee menu, or the empty text for "Не назначен".
    Q_INVOKABLE void chooseAssignee(bool maybe, int index, const QString& name);
    // "Другой…": opens the name dialog for the item.
    Q_INVOKABLE void chooseOther(bool maybe, int index);
    // "Назначить" of the name dialog; the dialog closes whatever it does.
    Q_INVOKABLE void assignOther();
    Q_INVOKABLE void closeNaming();
    // "В задачи".
    Q_INVOKABLE void keep(int index);
    // "Убрать" and "Убрать из задач".
    Q_INVOKABLE void remove(bool maybe, int index);
    // The quote line: the call page's player goes there.
    Q_INVOKABLE void goToQuote(bool maybe, int index);

    // A row's texts.
    static QString whatText(const CallSummary::Item& item);
    static QString quoteLine(const CallSummary::Item& item);
    static QVariantMap itemMap(const CallSummary::Item& item);

    // A summary job for the call is under way, or the press's count of its words.
    bool running() const;
    bool modelPresent() const;
    bool hasSummary() const { return summary_.has_value(); }
    QStringList points() const { return summary_ ? summary_->summary : QStringList(); }
    QVariantList tasks() const;
    QVariantList maybe() const;
    QString maybeLabel() const;
    bool showMaybe() const { return showMaybe_; }
    void setShowMaybe(bool on);
    // Why the last press started no job, or else the last job's error.
    QString summaryError() const;
    QString summaryButton() const;
    QString problemText() const { return problem_.value_or(QString()); }
    QString question() const { return question_; }
    void setQuestion(const QString& text);
    QVariantList answersList() const;
    bool asking() const { return asking_; }
    bool questionEnabled() const;
    QVariantMap namingMap() const;
    QString otherName() const { return otherName_; }
    void setOtherName(const QString& text);
    QString otherNameProblem() const;

public Q_SLOTS:
    // The transcriber's summary jobs or their errors moved: the running state follows, and the
    // summary is read again when this call's job ended.
    void jobsChanged();
    // The call page read the call's files again: why the last press started no job is worked out
    // anew, since the transcript may have grown or mended behind the panel.
    void transcriptChanged();

Q_SIGNALS:
    void runningChanged();
    void modelChanged();
    void summaryChanged();
    void showMaybeChanged();
    void summaryErrorChanged();
    void summaryButtonChanged();
    void problemChanged();
    void questionChanged();
    void answersChanged();
    void askingChanged();
    void questionEnabledChanged();
    void namingChanged();
    // A press's count of the words ended, and with it the start of its job.
    void wordsCounted();

private:
    QCoro::Task<void> decide(CallSummary::Item item, bool task, std::optional<QString> who);
    const CallSummary::Item* itemAt(bool maybe, int index) const;
    void setProblem(std::optional<QString> problem);
    void setAsking(bool on);
    QString folderName() const { return call_.id(); }
    // The sentence of a call too short to sum up.
    static QString tooShortText();
    // Why a summary job of the folder would start nothing: too few words. Throws when the
    // transcript cannot be read. Any thread.
    static std::optional<QString> refusalOf(const QString& folder);
    // Works the refusal out off the main thread and shows it; a press (`start`) then starts the
    // job when there is none.
    QCoro::Task<void> check(bool start);
    void setRefusal(std::optional<QString> refusal);
    void setChecking(bool on);
    // Tells of a change of `running`, and reads the summary again.
    void followRunning();

    CallRecord call_;
    TranscriberService& transcriber_;
    ModelStore& llm_;
    Services services_;
    bool wasRunning_ = false;
    int deciding_ = 0;                 // task decisions being written
    bool checking_ = false;            // a press counts the words
    unsigned checks_ = 0;              // counts begun: only the newest is shown
    std::optional<QString> refusal_;  // why the last press started no job

    std::optional<CallSummary> summary_;
    QString question_;
    std::vector<std::pair<QString, QString>> answers_;
    bool asking_ = false;
    bool showMaybe_ = false;
    std::optional<CallSummary::Item> naming_;
    QString otherName_;
    std::optional<QString> problem_;
};

}  // namespace zelmor
