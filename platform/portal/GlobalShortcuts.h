#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <vector>

namespace zelmor::portal {

// The global shortcuts of the desktop portal (org.freedesktop.portal.GlobalShortcuts on the
// session bus): one session of ours with our shortcuts bound in it. The desktop may show the user
// a dialog to confirm or change the keys; the keys the user chose there stand. A portal that
// restarts (an update, a crash) or closes the session forgets the keys: they are bound again in a
// new session, at once or as soon as a portal owns the name again.
class GlobalShortcuts : public QObject {
    Q_OBJECT
public:
    struct Shortcut {
        QString id;
        QString description;
        // In the freedesktop shortcuts form, e.g. "CTRL+ALT+LOGO+r".
        QString preferredTrigger;
    };
    enum class Outcome {
        Bound,
        NoInterface,  // no portal answers, or it has no global shortcuts
        Refused,      // the portal answered the session or the binding with a failure
    };

    explicit GlobalShortcuts(QDBusConnection bus, QObject* parent = nullptr);

    // Looks for the interface, makes a session and binds the shortcuts; `finished` reports the
    // outcome, with what the desktop says triggers each bound shortcut (by id, where it says), and
    // again after each new binding that a lost session brings.
    void bind(std::vector<Shortcut> shortcuts);

Q_SIGNALS:
    void finished(zelmor::portal::GlobalShortcuts::Outcome outcome, const QVariantMap& triggers);
    // The portal went away or closed our session: the shortcuts do nothing until `finished`
    // reports the new binding.
    void lost();
    // A shortcut of our session went down.
    void activated(const QString& id);

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results);
    void onActivated(const QDBusMessage& message);
    void onClosed();

private:
    enum class Step { Idle, Session, Binding, Done };
    // Calls a method whose answer comes as the Response signal of a request object; listens on
    // the request's path before the call, as the portal's own documentation asks.
    void request(const QString& method, QList<QVariant> arguments, QVariantMap options);
    void finish(Outcome outcome, const QVariantMap& triggers = {});
    void start();
    // Forgets the session and every answer still on its way.
    void drop();
    void ownerChanged(const QString& oldOwner, const QString& newOwner);

    QDBusConnection bus_;
    std::vector<Shortcut> shortcuts_;
    Step step_ = Step::Idle;
    QString requestPath_;
    QString session_;
    int tokens_ = 0;
    // Counts the bindings: an answer meant for an earlier one is dropped.
    int generation_ = 0;
    // A session was lost while no portal owned the name: bind when one does.
    bool waiting_ = false;
    bool listening_ = false;  // to Activated and the portal's name
};

}  // namespace zelmor::portal
