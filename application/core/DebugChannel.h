#pragma once

#include <QObject>
#include <QString>

class QDBusMessage;

namespace zelmor {

// Debug command words from outside: the session-bus signal `command` of the interface
// "org.zelmor.debug" with one string argument, taken only from a sender that runs as our own Unix
// user. Anything else on the bus is ignored.
class DebugChannel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* interfaceName = "org.zelmor.debug";

    explicit DebugChannel(QObject* parent = nullptr);
    // The bus subscription is in place.
    bool listening() const { return listening_; }

Q_SIGNALS:
    // An argument that is not a string arrives as the empty word.
    void command(const QString& word);

private Q_SLOTS:
    void received(const QDBusMessage& message);

private:
    bool listening_ = false;
};

}  // namespace zelmor
