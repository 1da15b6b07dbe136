#pragma once

#include "CallStatus.h"
#include "DiarizationEngine.h"
#include "Summarizer.h"
#include "ZelmorError.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace zelmor {

class ModelStore;
class Settings;

// The background worker for recorded calls: a first-in-first-out queue that takes one call at a
// time through the speaker pass, the transcription and its automatic summary, with a status per
// call; and the gate every language-model job passes, one at a time in the whole application.
//
// Lives on the main thread; only reportProgress may be called from elsewhere.
class Transcriber : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap states READ statesMap NOTIFY statesChanged)
    Q_PROPERTY(QStringList summarizing READ summarizingList NOTIFY summarizingChanged)
    Q_PROPERTY(QVariantMap summaryErrors READ summaryErrorsMap NOTIFY summaryErrorsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    // The stores and the settings (which give the speech language) must outlive the transcriber.
    // `makeEngine` makes the diarization engines of the speaker pass. Its creation clears the job folders that no living job holds (left by a crash
    // or a quit in the middle of a job).
    Transcriber(ModelStore& models, ModelStore& llm, const Settings& settings, DiarizationEngineFactory makeEngine,
                QObject* parent = nullptr);
    ~Transcriber() override;

    // Folder name to status, for every call that passed through since launch.
    const std::map<QString, CallStatus>& states() const { return states_; }
    const std::set<QString>& summarizing() const { return summarizing_; }
    const std::map<QString, QString>& summaryErrors() const { return summaryErrors_; }
    // A call was taken from the queue and its job, automatic summary included, has not ended.
    bool busy() const { return busy_; }
    // Calls waiting, oldest first.
    const QStringList& queue() const { return queue_; }
    // The quit path forgets the waiting calls (they keep their queued status).
    void clearQueue() { queue_.clear(); }

    // Called with the call folder after every transcription job and every summary job.
    std::function<void(const QString& folder)> onFinish;

    // Queues a call folder unless it is queued or being worked on.
    void enqueue(const QString& folder);
    // The call's summary job. Never throws.
    QCoro::Task<void> summarize(QString folder);
    // Runs `body` once no other language-model job holds the model. Throws ZelmorError without
    // waiting when no language model is installed, else passes the body's value or failure on.
    template <typename T>
    QCoro::Task<T> withLanguageModel(QString folder, std::function<QCoro::Task<T>(Summarizer)> body);
    // The question body for withLanguageModel.
    static QCoro::Task<QString> askSummarizer(Summarizer summarizer, QString question);
    // A progress report of a call's transcription, 0 to 1. Any thread.
    void reportProgress(const QString& key, double fraction);

    QVariantMap statesMap() const;
    QStringList summarizingList() const;
    QVariantMap summaryErrorsMap() const;

    static QString noSpeechModelMessage();
    static QString noLanguageModelMessage();

Q_SIGNALS:
    void statesChanged();
    void summarizingChanged();
    void summaryErrorsChanged();
    void busyChanged();

private:
    void setState(const QString& key, const CallStatus& status);
    void setBusy(bool busy);
    void pump();
    QCoro::Task<void> runJob(QString folder, QString key);
    QCoro::Task<void> findSpeakers(QString folder);
    QCoro::Task<std::optional<QString>> transcribe(QString folder, QString key);
    std::optional<QString> languageModel() const;

    ModelStore& models_;
    ModelStore& llm_;
    const Settings& settings_;
    DiarizationEngineFactory makeEngine_;
    std::map<QString, CallStatus> states_;
    QStringList queue_;
    bool busy_ = false;
    std::set<QString> summarizing_;
    std::map<QString, QString> summaryErrors_;
    bool llmBusy_ = false;
};

template <typename T>
QCoro::Task<T> Transcriber::withLanguageModel(QString folder, std::function<QCoro::Task<T>(Summarizer)> body) {
    // The model is chosen before any waiting.
    const std::optional<QString> model = languageModel();
    if (!model) throw ZelmorError(noLanguageModelMessage());
    QPointer<Transcriber> self(this);
    while (llmBusy_) {
        QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(300));
        co_await std::move(pause);
        if (!self) throw ZelmorError(QStringLiteral("Операция отменена"));
    }
    llmBusy_ = true;  // in the same main-thread step as the check
    struct Release {
        QPointer<Transcriber> owner;
        ~Release() {
            if (owner) owner->llmBusy_ = false;
        }
    } release{self};
    QCoro::Task<T> task = body(Summarizer{folder, *model});
    if constexpr (std::is_void_v<T>) co_await std::move(task);
    else co_return co_await std::move(task);
}

}  // namespace zelmor
