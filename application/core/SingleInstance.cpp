#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QThread>
#include <fcntl.h>
#include <sys/file.h>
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

}  // namespace

bool SingleInstance::tryOnce() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return takeLock();
    QDBusConnectionInterface* names = bus.interface();
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = names->registerService(
        QLatin1String(busName), QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

bool SingleInstance::claim(int attempts, int pauseMs) {
    for (int i = 0; i < attempts; ++i) {
        if (tryOnce()) return true;
        // A copy that is just quitting may let go of the name in the meantime.
        QThread::msleep(pauseMs);
    }
    return false;
}

}  // namespace zelmor
