/*
 * Runs the tests' portal as a child process and steers it with blocking D-Bus calls. The
 * constructor returns only once the child has announced itself, so later calls find its service on
 * the bus. An error reply comes back as an ordinary message, which is why activate and close
 * compare the type.
 */
#include "PortalProcess.h"

#include "TestSupport.h"

#include <QDBusConnection>
#include <stdexcept>

namespace zelmor::test {

Portal::Portal(const QStringList& arguments) {
    process.start(buildDir() + QStringLiteral("/tests/zelmor_portal_stand_in"), arguments);
    // No output within 20 s, or anything but the one word, fails the construction.
    if (!process.waitForReadyRead(20000) || process.readAllStandardOutput().trimmed() != "ready")
        throw std::runtime_error("the stand-in portal did not start");
}

Portal::~Portal() {
    process.kill();
    process.waitForFinished();
}

QDBusMessage Portal::call(const QString& method, const QVariantList& arguments) {
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/test"),
                                                    QStringLiteral("org.zelmor.test.Portal"), method);
    m.setArguments(arguments);
    return QDBusConnection::sessionBus().call(m);
}

QStringList Portal::bound() { return call(QStringLiteral("Bound")).arguments().value(0).toStringList(); }

bool Portal::activate(const QString& id) { return call(QStringLiteral("Activate"), {id}).type() == QDBusMessage::ReplyMessage; }

bool Portal::close() { return call(QStringLiteral("Close")).type() == QDBusMessage::ReplyMessage; }

}  // namespace zelmor::test
