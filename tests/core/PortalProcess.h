#pragma once

#include <QDBusMessage>
#include <QProcess>
#include <QStringList>
#include <QVariantList>

namespace zelmor::test {

// The tests' own desktop portal (PortalStandIn.cpp) as a child on the session bus; the
// destructor ends it as a crash would.
struct Portal {
    QProcess process;
    explicit Portal(const QStringList& arguments = {});
    ~Portal();
    QDBusMessage call(const QString& method, const QVariantList& arguments = {});
    // The ids bound in its session.
    QStringList bound();
    // Presses a bound shortcut.
    bool activate(const QString& id);
    // Closes the session, as a desktop may.
    bool close();
};

}  // namespace zelmor::test
