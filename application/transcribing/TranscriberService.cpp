/*
 * Passes the service interface's calls on to a real Transcriber, which either belongs to this
 * object or must outlive it. It keeps no state of its own: lookups read the transcriber's maps at
 * the time of the call.
 */
#include "TranscriberService.h"

#include "Transcriber.h"

namespace zelmor {

// The reference is bound to what owned_ holds, so owned_ must stay declared before transcriber_,
// and the pointer must not be null.
SystemTranscriber::SystemTranscriber(std::unique_ptr<Transcriber> owned) : owned_(std::move(owned)), transcriber_(*owned_) {}

SystemTranscriber::SystemTranscriber(Transcriber& transcriber) : transcriber_(transcriber) {}

SystemTranscriber::~SystemTranscriber() = default;

std::optional<CallStatus> SystemTranscriber::state(const QString& key) const {
    const auto& states = transcriber_.states();
    const auto it = states.find(key);
    return it == states.end() ? std::nullopt : std::optional<CallStatus>(it->second);
}

bool SystemTranscriber::isSummarizing(const QString& key) const { return transcriber_.summarizing().count(key) > 0; }

std::optional<QString> SystemTranscriber::summaryError(const QString& key) const {
    const auto& errors = transcriber_.summaryErrors();
    const auto it = errors.find(key);
    return it == errors.end() ? std::nullopt : std::optional<QString>(it->second);
}

void SystemTranscriber::enqueue(const QString& folder) { transcriber_.enqueue(folder); }

void SystemTranscriber::clearQueue() { transcriber_.clearQueue(); }

// Replaces any earlier handler and drops the folder argument. The wrapper calls `onFinish`
// unconditionally, so it must not be empty.
void SystemTranscriber::setOnFinish(std::function<void()> onFinish) {
    transcriber_.onFinish = [onFinish = std::move(onFinish)](const QString&) { onFinish(); };
}

QCoro::Task<void> SystemTranscriber::summarize(QString folder) { return transcriber_.summarize(std::move(folder)); }

QCoro::Task<QString> SystemTranscriber::ask(QString folder, QString question) {
    // The question is copied because the body may run much later, once the model is free.
    // askSummarizer() takes its arguments by value, so the answer doesn't rely on this lambda's
    // captures.
    return transcriber_.withLanguageModel<QString>(std::move(folder), [question](Summarizer summarizer) {
        return Transcriber::askSummarizer(std::move(summarizer), question);
    });
}

bool SystemTranscriber::busy() const { return transcriber_.busy(); }

QObject* SystemTranscriber::object() { return &transcriber_; }

}  // namespace zelmor
