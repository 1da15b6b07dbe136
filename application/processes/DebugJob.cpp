/*
 * Drives one coroutine job to its end from synchronous code: a local event loop spins until the
 * job has finished, and the outcome becomes a process exit status.
 */
#include "DebugJob.h"

#include "ErrorText.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

namespace zelmor {

int runDebugJob(const std::function<QCoro::Task<void>()>& makeJob) {
    static int argc = 1;
    static char name[] = "zelmor";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

    // The failure is caught inside: QCoro's own waitFor never returns from a task that throws.
    QEventLoop loop;
    bool done = false;
    std::optional<QString> failure;
    auto run = [&]() -> QCoro::Task<> {
        try {
            QCoro::Task<void> job = makeJob();
            co_await std::move(job);
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<> running = run();
    // A job that ends without ever suspending has already set the flag and called quit() on a loop
    // that was not yet running; entering exec() then would wait forever.
    if (!done) loop.exec();
    if (!failure) return 0;
    const QByteArray line = QByteArrayLiteral("Ошибка: ") + failure->toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    return 1;
}

}  // namespace zelmor
