#include "TranscribeCommand.h"

#include "WhisperJob.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QCoro/QCoroTask>
#include <cstdio>
#include <memory>
#include <optional>

namespace zelmor {

namespace {

QString absolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// QCoro's own waitFor never returns when the task throws, so the failure is caught inside.
QCoro::Task<bool> runCaught(WhisperJob job, std::optional<QString>& failure) {
    try {
        co_await job.run();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("неизвестная ошибка");
    }
    co_return true;
}

}  // namespace

int runTranscribeCommand(const QStringList& args) {
    std::unique_ptr<QCoreApplication> app;
    static int argc = 1;
    static char name[] = "zelmor";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

    const QString folder = absolute(args.value(1));
    const QString model = absolute(args.value(2));
    const QString language = args.size() >= 4 ? args.at(3) : QStringLiteral("ru");

    std::optional<QString> failure;
    QCoro::waitFor(runCaught(WhisperJob(folder, model, language), failure));
    if (!failure) return 0;
    const QByteArray line = QByteArrayLiteral("Ошибка: ") + failure->toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    return 1;
}

}  // namespace zelmor
