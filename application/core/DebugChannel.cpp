/*
 * Receives debug words over the session bus and re-emits them as a signal, once the bus confirms
 * that the caller runs as this process's user.
 */
#include "DebugChannel.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <unistd.h>

namespace zelmor {

DebugChannel::DebugChannel(QObject* parent) : QObject(parent) {
    listening_ = QDBusConnection::sessionBus().registerObject(QStringLiteral("/"), this,
                                                              QDBusConnection::ExportScriptableSlots);
}

void DebugChannel::command(const QString& word) {
    const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
    // A failed lookup, such as for a caller that has left the bus, is refused like a foreign user.
    if (!uid.isValid() || uid.value() != ::getuid()) {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not the program's user"));
        return;
    }
    Q_EMIT received(word);
}

}  // namespace zelmor
