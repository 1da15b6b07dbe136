#include "SingleInstance.h"

#include "FileLock.h"
#include "Paths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QThread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmor {

namespace {

// The lock file stays open for the life of the process; the kernel drops the lock with it.
int lockFd = -1;

bool takeLock() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return true;
    if (lockFd < 0) {
        const QByteArray path = QFile::encodeName(runtime + QLatin1Char('/') + QLatin1String(SingleInstance::busName) +
                                                  QStringLiteral(".lock"));
        lockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd < 0) return true;
    }
    return ::flock(lockFd, LOCK_EX | LOCK_NB) == 0;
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
