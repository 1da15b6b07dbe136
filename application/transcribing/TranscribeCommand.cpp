/*
 * Turns the command line's folder and model paths into clean absolute ones and runs one WhisperJob
 * on them under runDebugJob, whose result becomes the exit status.
 */
#include "TranscribeCommand.h"

#include "DebugJob.h"
#include "WhisperJob.h"

#include <QDir>
#include <QFileInfo>

namespace zelmor {

namespace {
QString absolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }
}  // namespace

int runTranscribeCommand(const QStringList& args) {
    const QString folder = absolute(args.value(1));
    const QString model = absolute(args.value(2));
    const QString language = args.size() >= 4 ? args.at(3) : QStringLiteral("ru");
    return runDebugJob([&] { return WhisperJob(folder, model, language).run(); });
}

}  // namespace zelmor
