#include "DebugChannel.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <unistd.h>

namespace zelmor {

DebugChannel::DebugChannel(QObject* parent) : QObject(parent) {
    // Any sender and any object path: the sender is checked per message.
    listening_ = QDBusConnection::sessionBus().connect(QString(), QString(), QLatin1String(interfaceName),
                                                       QStringLiteral("command"), this,
                                                       SLOT(received(QDBusMessage)));
}

void DebugChannel::received(const QDBusMessage& message) {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    const QDBusReply<uint> uid = bus->serviceUid(message.service());
    if (!uid.isValid() || uid.value() != ::getuid()) return;
    const QVariantList args = message.arguments();
    const QVariant first = args.isEmpty() ? QVariant() : args.first();
    Q_EMIT command(first.typeId() == QMetaType::QString ? first.toString() : QString());
}

}  // namespace zelmor
