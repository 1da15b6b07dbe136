#include "CallFolder.h"

#include "FileLock.h"

namespace zelmor::CallFolder {

QString lockPath(const QString& folder) { return folder + QStringLiteral("/.recording.lock"); }

bool isRecorded(const QString& folder) { return FileLock::held(lockPath(folder)); }

}  // namespace zelmor::CallFolder
