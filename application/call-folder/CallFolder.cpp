/*
 * Answers from the disk at each call and keeps nothing in between: the lock file tells whether a
 * folder is being recorded, isDir() whether it still exists.
 */
#include "CallFolder.h"

#include "FileLock.h"

#include <QFileInfo>

namespace zelmor::CallFolder {

QString lockPath(const QString& folder) { return folder + QStringLiteral("/.recording.lock"); }

bool isRecorded(const QString& folder) { return FileLock::held(lockPath(folder)); }

std::optional<QString> missing(const QString& folder) {
    if (QFileInfo(folder).isDir()) return std::nullopt;
    return QStringLiteral(u"Этого звонка больше нет на диске: его папку удалили или перенесли.");
}

}  // namespace zelmor::CallFolder
