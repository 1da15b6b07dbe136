/*
 * Binds the shortcuts through the desktop portal without blocking, as a chain of asynchronous
 * D-Bus steps. The list given to bind is kept, start probes for the interface, and two calls made
 * through request, first for the session and then for the binding, are answered by signals that
 * onResponse tells apart by step_. finish ends an attempt, and drop puts the state back to Idle
 * when the portal or the session goes, so that start can run again with the same list. Callbacks
 * compare the generation_ they captured with the current one, so a reply from before a drop
 * changes nothing.
 */
#include "GlobalShortcuts.h"

#include "PlatformLog.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace zelmor::portal {

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString desktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interfaceName = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// One shortcut as BindShortcuts takes it: (id, {description, preferred_trigger}).
struct WireShortcut {
    QString id;
    QVariantMap properties;
};

// Written as the D-Bus type (sa{sv}); the field order here must match the reading operator below.
QDBusArgument& operator<<(QDBusArgument& argument, const WireShortcut& s) {
    argument.beginStructure();
    argument << s.id << s.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, WireShortcut& s) {
    argument.beginStructure();
    argument >> s.id >> s.properties;
    argument.endStructure();
    return argument;
}

}  // namespace

}  // namespace zelmor::portal

// The macro specialises a Qt template and has to stand at global scope, so the namespace is closed
// before it and opened again after it.
Q_DECLARE_METATYPE(zelmor::portal::WireShortcut)

namespace zelmor::portal {

GlobalShortcuts::GlobalShortcuts(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    // QtDBus can marshal a custom type inside a QVariant only once it is registered. BindShortcuts
    // sends the list, so both the element and the list are registered before a call can be made.
    qDBusRegisterMetaType<WireShortcut>();
    qDBusRegisterMetaType<QList<WireShortcut>>();
}

void GlobalShortcuts::bind(std::vector<Shortcut> shortcuts) {
    // A call during an attempt or after a finished one does nothing, and the list already held
    // stays.
    if (step_ != Step::Idle) return;
    shortcuts_ = std::move(shortcuts);
    // This emits finished before bind returns, so a receiver has to be connected before the call.
    if (!bus_.isConnected()) return finish(Outcome::NoInterface);
    // Done once, as a second watcher would run ownerChanged twice for one change.
    if (!listening_) {
        listening_ = true;
        auto* watcher = new QDBusServiceWatcher(service, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString& oldOwner, const QString& newOwner) { ownerChanged(oldOwner, newOwner); });
        // By the name, so the signal follows the name to a restarted portal.
        bus_.connect(service, desktopPath, interfaceName, QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)));
    }
    start();
}

void GlobalShortcuts::start() {
    // Covers the probe as well as CreateSession. Set before the call goes out, so that a bind in
    // the meantime is turned away and a change of owner counts as the loss of a running attempt.
    step_ = Step::Session;
    // The interface's version property answers only where the portal has the interface.
    QDBusMessage get = QDBusMessage::createMethodCall(service, desktopPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interfaceName << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation = generation_](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (generation != generation_) return;
        if (w->isError()) return finish(Outcome::NoInterface);
        // The counter is shared with request and not reset by drop: in a first attempt the session
        // gets zelmor1, the CreateSession request zelmor2 and the BindShortcuts request zelmor3.
        const QString token = QStringLiteral("zelmor%1").arg(++tokens_);
        request(QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), token}});
    });
}

void GlobalShortcuts::drop() {
    // Makes replies still on their way stale: a call sent at generation 0 finds 1 here and its
    // callback returns after freeing its watcher. The signal connections need their own
    // disconnects below, since slots carry no generation.
    ++generation_;
    if (!requestPath_.isEmpty())
        bus_.disconnect(service, requestPath_, requestInterface, QStringLiteral("Response"), this,
                        SLOT(onResponse(uint, QVariantMap)));
    requestPath_.clear();
    if (!session_.isEmpty())
        bus_.disconnect(service, session_, sessionInterface, QStringLiteral("Closed"), this, SLOT(onClosed()));
    session_.clear();
    step_ = Step::Idle;
}

// A portal that stops and comes back gives two calls, (old, empty) and then (empty, new): the
// first sets waiting_, the second starts. A direct replacement (old, new) passes through both
// blocks in one call.
void GlobalShortcuts::ownerChanged(const QString& oldOwner, const QString& newOwner) {
    // The portal we spoke to is gone, and with it our session and any answer on its way.
    if (!oldOwner.isEmpty() && step_ != Step::Idle) {
        // Read before drop clears session_. A portal lost before it has answered CreateSession
        // gives no lost signal.
        const bool hadKeys = !session_.isEmpty();
        drop();
        waiting_ = true;
        if (hadKeys) Q_EMIT lost();
    }
    if (!newOwner.isEmpty() && waiting_) {
        waiting_ = false;
        start();
    }
}

void GlobalShortcuts::onClosed() {
    if (session_.isEmpty()) return;
    drop();
    Q_EMIT lost();
    // The name still has its owner here, so there is nothing to wait for.
    start();
}

void GlobalShortcuts::request(const QString& method, QList<QVariant> arguments, QVariantMap options) {
    // The request's path is made of our unique name and the token we give.
    const QString token = QStringLiteral("zelmor%1").arg(++tokens_);
    // For the unique name ":1.42" and the token zelmor2, the colon is cut and the dot replaced,
    // which gives /org/freedesktop/portal/desktop/request/1_42/zelmor2.
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = desktopPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    // One request is listened to at a time; a Response to the previous one must not be taken for
    // the answer to this one.
    if (!requestPath_.isEmpty())
        bus_.disconnect(service, requestPath_, requestInterface, QStringLiteral("Response"), this,
                        SLOT(onResponse(uint, QVariantMap)));
    requestPath_ = path;
    bus_.connect(service, path, requestInterface, QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    // The portal builds the request's path from this token, so it has to be the one used in path
    // above.
    options.insert(QStringLiteral("handle_token"), token);
    qCDebug(platformLog).noquote() << QStringLiteral(u"портал: запрос %1").arg(method);
    QDBusMessage call = QDBusMessage::createMethodCall(service, desktopPath, interfaceName, method);
    arguments.append(options);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation = generation_](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (generation != generation_) return;
        // This reply only says whether the call was accepted; the result comes later through
        // onResponse. After an error no Response can be expected, so the attempt ends here.
        if (w->isError()) {
            qCDebug(platformLog).noquote() << QStringLiteral(u"портал: вызов не принят: ") + w->error().name();
            return finish(Outcome::Refused);
        }
        // A portal older than the documented one answers with a path of its own making.
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        const QString answered = reply.value().path();
        if (!answered.isEmpty() && answered != requestPath_) {
            bus_.disconnect(service, requestPath_, requestInterface, QStringLiteral("Response"), this,
                            SLOT(onResponse(uint, QVariantMap)));
            requestPath_ = answered;
            bus_.connect(service, answered, requestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(uint, QVariantMap)));
        }
    });
}

// Serves both requests. Code 0 is success; any other, such as the user's cancelling the dialog,
// ends the attempt as Refused.
void GlobalShortcuts::onResponse(uint response, const QVariantMap& results) {
    qCDebug(platformLog).noquote() << QStringLiteral(u"портал: ответ %1").arg(response);
    if (response != 0) return finish(Outcome::Refused);
    if (step_ == Step::Session) {
        // Documented as a string; some portals send an object path.
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        session_ = handle.canConvert<QDBusObjectPath>() && handle.metaType() == QMetaType::fromType<QDBusObjectPath>()
                       ? handle.value<QDBusObjectPath>().path()
                       : handle.toString();
        // A missing handle gives an invalid QVariant, which turns into an empty string and ends
        // here too.
        if (session_.isEmpty()) return finish(Outcome::Refused);
        bus_.connect(service, session_, sessionInterface, QStringLiteral("Closed"), this, SLOT(onClosed()));
        // Must change before the next request, so that its Response is read as the binding's and
        // not as a second session.
        step_ = Step::Binding;
        QList<WireShortcut> wire;
        for (const Shortcut& s : shortcuts_) {
            QVariantMap properties{{QStringLiteral("description"), s.description}};
            if (!s.preferredTrigger.isEmpty()) properties.insert(QStringLiteral("preferred_trigger"), s.preferredTrigger);
            wire.append({s.id, properties});
        }
        // The object path and the list are wrapped with fromValue to keep their D-Bus types; a
        // path passed as a plain QString would go out as a string and not match the method's
        // signature.
        request(QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(wire), QString()}, {});
        return;
    }
    if (step_ != Step::Binding) return;
    QVariantMap triggers;
    const QVariant bound = results.value(QStringLiteral("shortcuts"));
    // A nested structure inside a variant map arrives still marshalled and is unpacked here.
    // Without a readable list the outcome is still Bound, with no triggers.
    if (bound.canConvert<QDBusArgument>()) {
        QList<WireShortcut> list;
        bound.value<QDBusArgument>() >> list;
        for (const WireShortcut& s : list)
            triggers.insert(s.id, s.properties.value(QStringLiteral("trigger_description")).toString());
    }
    finish(Outcome::Bound, triggers);
}

void GlobalShortcuts::onActivated(const QDBusMessage& message) {
    // (session handle, shortcut id, timestamp, options)
    const QList<QVariant> args = message.arguments();
    // Activated is connected for the portal's whole object, not for one session, so the session
    // handle is compared below. The size check guards the two indexes used.
    if (args.size() < 2 || step_ != Step::Done || session_.isEmpty()) return;
    if (qdbus_cast<QDBusObjectPath>(args[0]).path() != session_) return;
    const QString id = args[1].toString();
    for (const Shortcut& s : shortcuts_)
        if (s.id == id) return Q_EMIT activated(id);
}

void GlobalShortcuts::finish(Outcome outcome, const QVariantMap& triggers) {
    // The first outcome of an attempt counts; later ones are ignored until start sets step_ anew.
    if (step_ == Step::Done) return;
    step_ = Step::Done;
    // A failed attempt forgets its session, so a later Closed does not start another one. After
    // Bound the session stays, as onActivated and onClosed need it.
    if (outcome != Outcome::Bound && !session_.isEmpty()) {
        bus_.disconnect(service, session_, sessionInterface, QStringLiteral("Closed"), this, SLOT(onClosed()));
        session_.clear();
    }
    Q_EMIT finished(outcome, triggers);
}

}  // namespace zelmor::portal
