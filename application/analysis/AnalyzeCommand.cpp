/*
 * Hands the call folder and the model file, made absolute against the current directory, to a
 * Summarizer and awaits its job inside the coroutine that runDebugJob runs.
 */
#include "AnalyzeCommand.h"

#include "DebugJob.h"
#include "Summarizer.h"
#include "ZelmorError.h"

#include <QFileInfo>

namespace zelmor {

int runAnalyzeCommand(const QStringList& args) {
    return runDebugJob([&]() -> QCoro::Task<void> {
        if (args.size() < 4) throw ZelmorError(QStringLiteral(u"Нужны папка звонка и файл модели."));
        const Summarizer summarizer{QFileInfo(args.at(2)).absoluteFilePath(), QFileInfo(args.at(3)).absoluteFilePath()};
        QCoro::Task<void> job = summarizer.summarize();
        co_await std::move(job);
    });
}

}  // namespace zelmor
