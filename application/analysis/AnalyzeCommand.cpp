#include "AnalyzeCommand.h"

#include "Summarizer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QCoro/QCoroTask>
#include <cstdio>
#include <exception>
#include <memory>

namespace zelmor {

namespace {

int printFailure(const QString& description) {
    const QByteArray line = QStringLiteral(u"Ошибка: ").toUtf8() + description.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    return 1;
}

// Runs the job to its end in an event loop and passes its error on (QCoro::waitFor of this QCoro
// version never returns from a task that throws).
void runToEnd(QCoro::Task<> job) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(job);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<> running = run();
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
}

}  // namespace

int runAnalyzeCommand(const QStringList& args) {
    // Event loop, timers and the network need an application object; there is no window.
    static int argc = 1;
    static char name[] = "zelmor";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

    if (args.size() < 4) return printFailure(QStringLiteral(u"Нужны папка звонка и файл модели."));
    const Summarizer summarizer{QFileInfo(args.at(2)).absoluteFilePath(), QFileInfo(args.at(3)).absoluteFilePath()};
    try {
        runToEnd(summarizer.summarize());
    } catch (const std::exception& e) {
        return printFailure(QString::fromUtf8(e.what()));
    }
    return 0;
}

}  // namespace zelmor
