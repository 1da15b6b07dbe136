#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>

namespace zelmor {

// Debug command words from outside: the method `command` of the interface "org.zelmor.debug", one
// string argument, on the object "/" of the program's bus name, taken only from a caller that
// runs as our own Unix user. A call rather than a signal: the caller waits for the answer, so its
// user can still be asked of the bus, which a signal's sender has often left by then.
class DebugChannel : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zelmor.debug")
public:
    static constexpr const char* interfaceName = "org.zelmor.debug";

    explicit DebugChannel(QObject* parent = nullptr);
    // The object is on the bus.
    bool listening() const { return listening_; }

Q_SIGNALS:
    void received(const QString& word);

public Q_SLOTS:
    Q_SCRIPTABLE void command(const QString& word);

private:
    bool listening_ = false;
};

}  // namespace zelmor
