#include "SingleInstance.h"

#include "FileLock.h"
#include "Paths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QThread>
#include <sys/stat.h>

namespace zelmor {

namespace {

// Held for the life of the process; the kernel drops it with the process.
FileLock runtimeLock;

// Whether this copy holds the runtime folder's lock; one that cannot be made keeps nobody out.
bool takeLock() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || runtimeLock.holds()) return true;
    const QString path = runtime + QLatin1Char('/') + QLatin1String(SingleInstance::busName) + QStringLiteral(".lock");
    return runtimeLock.take(path) != FileLock::Outcome::held;
}

// The data folder's lock, held for the life of the process.
FileLock homeLock;

// Another copy on this home holds it, whatever its session; a folder that cannot hold the lock
// keeps nobody from starting.
bool homeTaken() {
    if (homeLock.holds()) return false;
    const QString folder = paths::supportDir() + QStringLiteral("/Zelmor");
    QDir().mkpath(paths::supportDir());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return homeLock.take(folder + QStringLiteral("/instance.lock")) == FileLock::Outcome::held;
}

}  // namespace

SingleInstance::Claim SingleInstance::tryOnce() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (!takeLock()) return Claim::runningHere;
    } else if (bus.interface()->serviceOwner(QLatin1String(busName)).value() != bus.baseService()) {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
            QLatin1String(busName), QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) return Claim::runningHere;
    }
    return homeTaken() ? Claim::runningElsewhere : Claim::ours;
}

SingleInstance::Claim SingleInstance::claim(int attempts, int pauseMs) {
    Claim claim = Claim::ours;
    for (int i = 0; i < attempts; ++i) {
        claim = tryOnce();
        if (claim == Claim::ours) return claim;
        // A copy that is just quitting may let go of the name or the lock in the meantime.
        QThread::msleep(pauseMs);
    }
    return claim;
}

}  // namespace zelmor
