#pragma once

#include "CallStatus.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace zelmor {

class Transcriber;

// What the application model and the history window use of the transcriber, so that tests can
// give them a stand-in. `object()` is the real transcriber for the views (null for a stand-in):
// it announces its changes with statesChanged(), summarizingChanged() and summaryErrorsChanged().
class TranscriberService {
public:
    virtual ~TranscriberService() = default;
    // The state of a call folder name, when the call passed through since launch.
    virtual std::optional<CallStatus> state(const QString& key) const = 0;
    virtual bool isSummarizing(const QString& key) const = 0;
    // The text of the call's last failed summary job, when there is one.
    virtual std::optional<QString> summaryError(const QString& key) const = 0;
    virtual void enqueue(const QString& folder) = 0;
    virtual void clearQueue() = 0;
    // Called after every transcription and summary job.
    virtual void setOnFinish(std::function<void()> onFinish) = 0;
    virtual QCoro::Task<void> summarize(QString folder) = 0;
    // A question answered from the call's transcript, in the language-model queue. Throws.
    virtual QCoro::Task<QString> ask(QString folder, QString question) = 0;
    // A job is running (the storage page measures only while none is).
    virtual bool busy() const = 0;
    virtual QObject* object() = 0;
};

// The service over a real transcriber, owned or not.
class SystemTranscriber final : public TranscriberService {
public:
    explicit SystemTranscriber(std::unique_ptr<Transcriber> owned);
    explicit SystemTranscriber(Transcriber& transcriber);
    ~SystemTranscriber() override;

    std::optional<CallStatus> state(const QString& key) const override;
    bool isSummarizing(const QString& key) const override;
    std::optional<QString> summaryError(const QString& key) const override;
    void enqueue(const QString& folder) override;
    void clearQueue() override;
    void setOnFinish(std::function<void()> onFinish) override;
    QCoro::Task<void> summarize(QString folder) override;
    QCoro::Task<QString> ask(QString folder, QString question) override;
    bool busy() const override;
    QObject* object() override;

private:
    std::unique_ptr<Transcriber> owned_;
    Transcriber& transcriber_;
};

}  // namespace zelmor
