// A desktop portal of the tests' own on the session bus: org.freedesktop.portal.GlobalShortcuts as
// its public documentation describes it (a session, bound shortcuts, Activated), with each request
// answered through the Response signal of its request object. With --without-shortcuts it is a
// portal that lacks the interface. A test drives it through org.zelmor.test.Portal on /test:
// Activate(id) presses a bound shortcut, Bound() lists the ids bound so far, Close() closes the
// session as a desktop may (its Closed signal), forgetting its shortcuts.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QStringList>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString desktop = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

struct Shortcut {
    QString id;
    QVariantMap properties;
};

// Written as a structure of string and map, (sa{sv}) on the bus; the reading operator below must
// take the fields in the same order.
QDBusArgument& operator<<(QDBusArgument& a, const Shortcut& s) {
    a.beginStructure();
    a << s.id << s.properties;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, Shortcut& s) {
    a.beginStructure();
    a >> s.id >> s.properties;
    a.endStructure();
    return a;
}

}  // namespace

Q_DECLARE_METATYPE(Shortcut)

namespace {

// One object serves both the portal's path and /test. It holds a single session: CreateSession
// sets its path and owner, BindShortcuts fills the ids, and the test calls read or clear that
// state. Each branch of the handler sends a reply or an error, so no caller is left waiting for
// its timeout.
class Portal : public QDBusVirtualObject {
public:
    Portal(QDBusConnection bus, bool withShortcuts) : bus_(std::move(bus)), withShortcuts_(withShortcuts) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        const QString member = message.member();
        // Checked before withShortcuts_, so the test's calls are answered in either mode.
        if (message.path() == QLatin1String("/test")) return test(message);
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
            if (!withShortcuts_ || message.arguments().value(0).toString() != shortcutsInterface)
                return bus_.send(message.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("no such interface")));
            // Get must return its value wrapped in a variant. The property's name is not looked
            // at: each one reads as 1.
            return bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
        }
        if (!withShortcuts_ || message.interface() != shortcutsInterface)
            return bus_.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method")));
        if (member == QLatin1String("CreateSession")) {
            const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
            session_ = path(message, QStringLiteral("session"), options.value(QStringLiteral("session_handle_token")).toString());
            caller_ = message.service();
            // The handle goes out as a plain string, while BindShortcuts takes the same path back
            // as an object path.
            answer(message, options, {{QStringLiteral("session_handle"), session_}});
            return true;
        }
        if (member == QLatin1String("BindShortcuts")) {
            const QList<QVariant> args = message.arguments();
            // The size check comes first because args[0], args[1] and args[3] are read by index.
            // Only the connection that created the session may bind in it; after Close session_ is
            // empty, which no valid object path equals.
            if (args.size() != 4 || qdbus_cast<QDBusObjectPath>(args[0]).path() != session_ || message.service() != caller_)
                return bus_.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such session")));
            QList<Shortcut> shortcuts = qdbus_cast<QList<Shortcut>>(args[1]);
            // A new bind replaces the earlier ids rather than adding to them.
            bound_.clear();
            for (Shortcut& s : shortcuts) {
                // The user keeps the preferred keys in the desktop's dialog.
                s.properties.insert(QStringLiteral("trigger_description"),
                                    s.properties.value(QStringLiteral("preferred_trigger")).toString());
                bound_ << s.id;
            }
            answer(message, qdbus_cast<QVariantMap>(args[3]), {{QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts)}});
            return true;
        }
        return bus_.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method")));
    }

private:
    // Builds the path from the caller's bus name and its token, so the caller can work it out
    // beforehand and subscribe in time. Sender ":1.42" with kind "request" and token "t1" gives
    // /org/freedesktop/portal/desktop/request/1_42/t1: the colon is dropped and dots become
    // underscores, as neither may stand in an object path.
    QString path(const QDBusMessage& message, const QString& kind, const QString& token) const {
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return desktop + QLatin1Char('/') + kind + QLatin1Char('/') + sender + QLatin1Char('/') + token;
    }

    // The method answers with the request's path; the result follows as its Response signal.
    void answer(const QDBusMessage& message, const QVariantMap& options, const QVariantMap& results) {
        const QString request = path(message, QStringLiteral("request"), options.value(QStringLiteral("handle_token")).toString());
        bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        // The zero timer fires only when control is back in the event loop, so the signal follows
        // the reply. The lambda holds copies because the arguments are gone by then.
        QTimer::singleShot(0, [bus = bus_, request, results]() mutable {
            QDBusMessage response =
                QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            // Response code 0 means success; it has to be unsigned to match the signal's
            // signature.
            response << uint(0) << results;
            bus.send(response);
        });
    }

    bool test(const QDBusMessage& message) {
        if (message.member() == QLatin1String("Bound")) return bus_.send(message.createReply(bound_));
        if (message.member() == QLatin1String("Activate")) {
            const QString id = message.arguments().value(0).toString();
            if (!bound_.contains(id))
                return bus_.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("not bound")));
            // A press and its release go out at once, both before the reply, so a test that has
            // the reply knows that both were sent.
            for (const char* name : {"Activated", "Deactivated"}) {
                QDBusMessage signal = QDBusMessage::createSignal(desktop, shortcutsInterface, QString::fromLatin1(name));
                signal << QVariant::fromValue(QDBusObjectPath(session_)) << id
                       << qulonglong(QDateTime::currentMSecsSinceEpoch()) << QVariantMap{};
                bus_.send(signal);
            }
            return bus_.send(message.createReply());
        }
        // Without a session this falls through to the error at the end, and a second Close in a
        // row fails.
        if (message.member() == QLatin1String("Close") && !session_.isEmpty()) {
            // Built before session_ is cleared, since the signal is sent from the session's own
            // path.
            QDBusMessage closed =
                QDBusMessage::createSignal(session_, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
            closed << QVariantMap{};
            bus_.send(closed);
            session_.clear();
            bound_.clear();
            return bus_.send(message.createReply());
        }
        return bus_.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method")));
    }

    QDBusConnection bus_;
    bool withShortcuts_;
    // Empty while there is no session.
    QString session_;
    QString caller_;
    QStringList bound_;
};

}  // namespace

int main(int argc, char** argv) {
    // Ends with the test that started it, even one that crashed: left running, it would hold the
    // portal's name for the tests after it.
    const pid_t parent = ::getppid();
    // The death signal covers only a parent that dies after this call; the second getppid catches
    // one that died just before it.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) return 1;
    QCoreApplication app(argc, argv);
    // Both the structure and its list must be registered before a message carries them, or Qt
    // cannot marshal them.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    Portal portal(bus, !app.arguments().contains(QStringLiteral("--without-shortcuts")));
    // SubPath also brings calls on session and request paths below the desktop to this object. The
    // name is taken last, so whoever sees it finds the objects in place; if another process holds
    // it, the program exits without announcing itself.
    if (!bus.registerVirtualObject(desktop, &portal, QDBusConnection::SubPath) ||
        !bus.registerVirtualObject(QStringLiteral("/test"), &portal) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")))
        return 1;
    // Flushed by hand because stdout is a pipe here and would otherwise keep the line in its
    // buffer while the starting test waits.
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
