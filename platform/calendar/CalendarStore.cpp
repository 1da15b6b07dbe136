/*
 * Follows the desktop's calendar sources and their events on a worker thread with its own GLib
 * main context, and hands the results to the owner as immutable snapshots. Registry changes lead
 * to a rescan that opens a client and a view per calendar; the views' notices mark UIDs, and a
 * delayed flush expands those into occurrences. Each pass ends by posting a sorted snapshot,
 * queued to the owner's thread. Requests travel the other way as jobs run inside the worker's
 * context, so the worker's data needs no lock. Shutdown has to cancel, quit and join before the
 * context is freed.
 */
#include "CalendarStore.h"

#include "CalendarLog.h"

#include <QCoroSignal>
#include <QMetaObject>
#include <QSet>
#include <QTimeZone>

#include <libecal/libecal.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <utility>

namespace zelmor::calendar {

namespace {

// The bus name of the source registry service.
constexpr const char* registryName = "org.gnome.evolution.dataserver.Sources5";

// Owns one GObject reference.
template <typename T>
class Ref {
public:
    Ref() = default;
    // Adopts the reference it is given and adds none. A borrowed object needs g_object_ref first,
    // as rescan() does for a listed source, or it would be released once too often.
    explicit Ref(T* object) : object_(object) {}
    ~Ref() { reset(); }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset(T* object = nullptr) {
        if (object_) g_object_unref(object_);
        object_ = object;
    }

private:
    T* object_ = nullptr;
};

// Owns the GError of a library call. out() empties it before handing it over, because GLib expects
// a null error on entry, so one Error can serve several calls in a row. cancelled() lets callers
// stay silent about calls that the shutdown broke off.
struct Error {
    GError* error = nullptr;
    ~Error() { g_clear_error(&error); }
    GError** out() {
        g_clear_error(&error);
        return &error;
    }
    QString text() const { return error ? QString::fromUtf8(error->message) : QString(); }
    bool cancelled() const { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }
};

// Takes over a string the library allocated and frees it with g_free; null gives a null QString.
// It must not be used on borrowed text such as a source's uid.
QString takeString(gchar* text) {
    QString result = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return result;
}

std::optional<QString> optionalText(const gchar* text) {
    if (!text) return std::nullopt;
    return QString::fromUtf8(text);
}

// Addresses compare without "mailto:" and without regard to case.
QString bareAddress(QString address) {
    address.remove(QStringLiteral("mailto:"), Qt::CaseInsensitive);
    return address.trimmed().toCaseFolded();
}

// Maps the backend's name to the number shown in Calendar::accountType: "caldav" gives 1, and a
// name that is not in the table gives 8. The value -1 never comes from here; it stays where
// rescan() found no parent.
int accountTypeOf(const QString& backend) {
    static const std::map<QString, int> types = {
        {QStringLiteral("local"), 0},  {QStringLiteral("caldav"), 1},       {QStringLiteral("webcal"), 2},
        {QStringLiteral("google"), 3}, {QStringLiteral("ews"), 4},          {QStringLiteral("microsoft365"), 5},
        {QStringLiteral("contacts"), 6}, {QStringLiteral("weather"), 7},
    };
    const auto found = types.find(backend);
    return found == types.end() ? 8 : found->second;
}

// The T and Z are quoted so that the format takes them as plain letters. Half past two in the
// afternoon at UTC+2 ends in "T123000Z". Both the view's query and the recurrence ids use this
// form.
QString icalUtc(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

// The process's time zone as the calendar library knows it; UTC when it does not.
ICalTimezone* localZone() {
    // The zone is borrowed from the library, so the worker keeps a bare pointer and never releases
    // it.
    const QByteArray id = QTimeZone::systemTimeZoneId();
    if (ICalTimezone* zone = id.isEmpty() ? nullptr : i_cal_timezone_get_builtin_timezone(id.constData()))
        return zone;
    return i_cal_timezone_get_utc_timezone();
}

}  // namespace

// The half of the store that lives on the worker thread. The owner fills in the owner, context,
// loop and window before the thread starts; afterwards it touches the rest only through invoke(),
// apart from `stopping` and the cancellable.
struct CalendarStore::Worker {
    // One enabled event calendar of the registry.
    struct Cal {
        Ref<ESource> source;
        Ref<ECalClient> client;
        Ref<ECalClientView> view;
        bool opened = false;   // an attempt to open the client was made
        QString email;         // the backend's address, bare
        // What the view holds: masters by UID, detached instances by UID and recurrence id.
        std::map<QString, Ref<ICalComponent>> masters;
        std::map<QString, std::map<QString, Ref<ICalComponent>>> detached;
        std::map<QString, QList<Event>> instances;  // by UID
        QSet<QString> dirty;                        // UIDs to expand again
        QSet<QString> refetch;                      // UIDs to read from the server first

        // Keeps a copy of a master or a detached instance.
        void hold(const QString& uid, ICalComponent* comp) {
            // The caller's component belongs to the view or to a list about to be freed, so a
            // clone is kept. A later copy with the same key replaces the earlier one, which is why
            // added and modified objects can share one path.
            Ref<ICalComponent> copy(i_cal_component_clone(comp));
            if (!e_cal_util_component_is_instance(comp)) {
                masters[uid] = std::move(copy);
                return;
            }
            Ref<ICalTime> rid(i_cal_component_get_recurrenceid(comp));
            detached[uid][takeString(i_cal_time_as_ical_string(rid.get()))] = std::move(copy);
        }
    };

    CalendarStore* owner = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GCancellable* cancellable = nullptr;
    std::thread thread;

    // Everything below is touched on the worker thread only.
    Ref<ESourceRegistry> registry;
    guint nameWatch = 0;
    // Kept apart from `registry`, because the registry object can exist while nobody owns the bus
    // name. Only both together count as connected.
    bool nameOwned = false;
    bool loggedConnectFailure = false;
    // Keyed by source uid. The Cal objects sit on the heap, so references to them stay good when
    // rescan() moves the entries to another map.
    std::map<QString, std::unique_ptr<Cal>> cals;
    QList<Calendar> calendars;
    QSet<QString> identities;
    QDateTime from;
    QDateTime to;
    // The ids of the pending timeouts, 0 when none is pending; later() relies on that to merge
    // requests.
    guint flushSource = 0;
    guint rescanSource = 0;
    quint64 generation = 0;
    // Never set back, not even after a reconnect, so a serial is not given out twice. The first
    // event gets 1, which leaves 0 to events that were never numbered.
    quint64 serials = 0;
    ICalTimezone* zone = nullptr;
    // Set by the owner before it asks the loop to quit: a quit that arrives while the worker is
    // still connecting (its last job may run from a nested iteration, before the loop runs) is
    // otherwise lost and the loop never ends.
    std::atomic<bool> stopping{false};

    void run();
    void finish();
    void post();
    void connect();
    bool registryOwned();
    void disconnect();
    void rescan();
    void open(Cal& cal);
    void watch(Cal& cal);
    void dropView(Cal& cal);
    void expand(Cal& cal, const QString& uid);
    void flush();
    void scheduleFlush();
    void scheduleRescan();
    // Runs `job` once after a short pause, however often it is asked for meanwhile.
    void later(guint& pending, void (*job)(Worker&));
    void refetch(Cal& cal, const QString& uid);
    static void markAll(Cal& cal);
    void setWindow(const QDateTime& newFrom, const QDateTime& newTo);
    void resetAll();
    void refreshAccounts();
    Event eventOf(const Cal& cal, ICalComponent* comp, ICalTime* start, ICalTime* end) const;
    QDateTime timeOf(ICalTime* time) const;
    Cal* calOfView(ECalClientView* view);

    // Runs `job` on the worker thread.
    void invoke(std::function<void(Worker&)> job);
};

void CalendarStore::Worker::invoke(std::function<void(Worker&)> job) {
    struct Call {
        Worker* worker;
        std::function<void(Worker&)> job;
    };
    // Called from the owner's thread, this attaches the job to the worker's context, where it runs
    // between the worker's other sources. The destroy function deletes the Call even if the
    // context goes away before the job has run.
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            call->job(*call->worker);
            return G_SOURCE_REMOVE;
        },
        new Call{this, std::move(job)}, [](gpointer data) { delete static_cast<Call*>(data); });
}

void CalendarStore::Worker::run() {
    // The bus name watch reports to the context that is the thread's default when it is made, so
    // this has to come first. Otherwise its callbacks would land in the process's default context,
    // on another thread.
    g_main_context_push_thread_default(context);
    zone = localZone();
    nameWatch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, registryName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
            auto* w = static_cast<Worker*>(self);
            // run() connects directly as well, without waiting for this callback. If that
            // succeeded, the watch's first report finds nameOwned set and nothing is read twice.
            if (w->nameOwned) return;
            // The registry came (back): read everything again from the start.
            w->connect();
            w->post();
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
            auto* w = static_cast<Worker*>(self);
            if (!w->nameOwned) return;
            // The calendars and their occurrences stay in memory, but post() sends no events while
            // the name has no owner. When the name returns, connect() sees nameOwned false and
            // builds everything anew.
            w->nameOwned = false;
            w->post();
        },
        this, nullptr);
    connect();
    post();
    if (!stopping) g_main_loop_run(loop);
    finish();
    g_main_context_pop_thread_default(context);
}

void CalendarStore::Worker::finish() {
    // The timeouts belong to the worker's own context, and g_source_remove would search only the
    // default one, so they are looked up here. Their callbacks point at the worker and must not
    // fire any more.
    for (guint* id : {&flushSource, &rescanSource}) {
        if (*id)
            if (GSource* source = g_main_context_find_source_by_id(context, *id)) g_source_destroy(source);
        *id = 0;
    }
    if (nameWatch) g_bus_unwatch_name(nameWatch);
    nameWatch = 0;
    // Handlers are disconnected before the context is run again below, so that no late notice
    // schedules new work. The limit of 100 rounds keeps the shutdown from going on without end.
    disconnect();
    // Let the cancelled calls and the unwatch release what they hold.
    for (int i = 0; i < 100 && g_main_context_iteration(context, FALSE); ++i) {
    }
}

void CalendarStore::Worker::connect() {
    // Does nothing when the connection already stands, so it can be called at will, as
    // connectAgain() does. A registry without an owned name does not count and is replaced.
    if (registry && nameOwned) return;
    disconnect();
    Error error;
    // Made even when no registry runs (asking for it starts it where the bus can); only the bus
    // name tells whether it answers.
    ESourceRegistry* made = e_source_registry_new_sync(cancellable, error.out());
    if (made) {
        registry.reset(made);
        nameOwned = registryOwned();
    }
    if (!made || !nameOwned) {
        // One outage gives one log line, however often the connection is tried; the flag is
        // cleared on the next success. A cancelled attempt is part of the shutdown and is not
        // logged.
        if (!error.cancelled() && !loggedConnectFailure) {
            loggedConnectFailure = true;
            logLine(calendarLog(), QStringLiteral("календари недоступны") +
                                                    (made ? QString() : QStringLiteral(": ") + error.text()));
        }
        return;
    }
    loggedConnectFailure = false;
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs. The
    // handlers are connected before the rescan, so a change that comes during the reading still
    // schedules another one.
    auto changed = +[](ESourceRegistry*, ESource*, gpointer self) { static_cast<Worker*>(self)->scheduleRescan(); };
    for (const char* signal : {"source-added", "source-removed", "source-changed", "source-enabled", "source-disabled"})
        g_signal_connect(made, signal, G_CALLBACK(changed), this);
    rescan();
}

// Asks the bus synchronously, since connect() needs the answer at once and the name watch reports
// only when the context runs. A bus that cannot be reached or a call that fails counts as "not
// owned".
bool CalendarStore::Worker::registryOwned() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", registryName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, cancellable, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

void CalendarStore::Worker::disconnect() {
    // The signal handlers carry a bare pointer to the worker, so they are taken off before the
    // references go. Clearing the identities makes the next rescan compare against an empty set.
    for (auto& [id, cal] : cals) dropView(*cal);
    cals.clear();
    calendars.clear();
    identities.clear();
    if (registry) g_signal_handlers_disconnect_by_data(registry.get(), this);
    registry.reset();
}

void CalendarStore::Worker::scheduleRescan() {
    later(rescanSource, [](Worker& w) {
        w.rescan();
        w.post();
    });
}

void CalendarStore::Worker::later(guint& pending, void (*job)(Worker&)) {
    // Requests made during the pause join the pending one and do not prolong it: asked at 0, 5 and
    // 15 ms, the job runs once, about 20 ms after the first. Each `pending` slot must keep to one
    // job, because a second job for it would be dropped here.
    if (pending) return;
    struct Later {
        Worker* worker;
        guint* pending;
        void (*job)(Worker&);
    };
    // A short pause gathers the notices of one change into one reading; the source belongs to
    // the worker's own context, never the process's default one.
    GSource* source = g_timeout_source_new(20);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            // The slot is cleared before the job runs, so that the job, or a notice that comes
            // during it, can schedule the next round.
            auto* l = static_cast<Later*>(data);
            *l->pending = 0;
            l->job(*l->worker);
            return G_SOURCE_REMOVE;
        },
        new Later{this, &pending, job}, [](gpointer data) { delete static_cast<Later*>(data); });
    pending = g_source_attach(source, context);
    g_source_unref(source);
}

// Brings `cals` in line with the enabled sources. Calendars already known keep their client, view
// and occurrences; new ones are opened, and the others are let go. Without a registry it leaves
// everything as it was.
void CalendarStore::Worker::rescan() {
    if (!registry) return;

    QSet<QString> addresses;
    GList* identityList = e_source_registry_list_enabled(registry.get(), E_SOURCE_EXTENSION_MAIL_IDENTITY);
    for (GList* l = identityList; l; l = l->next) {
        auto* ext = static_cast<ESourceMailIdentity*>(
            e_source_get_extension(E_SOURCE(l->data), E_SOURCE_EXTENSION_MAIL_IDENTITY));
        const QString address = bareAddress(takeString(e_source_mail_identity_dup_address(ext)));
        if (!address.isEmpty()) addresses.insert(address);
    }
    g_list_free_full(identityList, g_object_unref);
    // Events carry the attendees' currentUser flag, which depends on these addresses. When the set
    // changes, calendars that are already open must have their events expanded again to get the
    // flag right.
    const bool identitiesChanged = addresses != identities;
    identities = std::move(addresses);

    std::map<QString, std::unique_ptr<Cal>> kept;
    QList<Calendar> listed;
    GList* sources = e_source_registry_list_enabled(registry.get(), E_SOURCE_EXTENSION_CALENDAR);
    for (GList* l = sources; l; l = l->next) {
        ESource* source = E_SOURCE(l->data);
        const QString id = QString::fromUtf8(e_source_get_uid(source));
        auto* ext = static_cast<ESourceCalendar*>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));

        Calendar info;
        info.id = id;
        info.title = takeString(e_source_dup_display_name(source));
        info.color = takeString(e_source_selectable_dup_color(E_SOURCE_SELECTABLE(ext)));
        const QString parent = takeString(e_source_dup_parent(source));
        if (!parent.isEmpty()) {
            if (ESource* account = e_source_registry_ref_source(registry.get(), parent.toUtf8().constData())) {
                info.account = takeString(e_source_dup_display_name(account));
                g_object_unref(account);
            }
        }
        // The backend name is read from the calendar's own extension, not from the parent, but
        // only where a parent was found. Otherwise the type stays -1 along with the empty account.
        if (info.account)
            info.accountType = accountTypeOf(QString::fromUtf8(e_source_backend_get_backend_name(E_SOURCE_BACKEND(ext))));
        listed.append(info);

        // Every calendar found is moved out of `cals`, so what is left there after the loop are
        // the ones no longer enabled.
        auto found = cals.find(id);
        if (found != cals.end()) {
            kept.emplace(id, std::move(found->second));
            cals.erase(found);
        } else {
            auto cal = std::make_unique<Cal>();
            cal->source.reset(E_SOURCE(g_object_ref(source)));
            kept.emplace(id, std::move(cal));
        }
    }
    g_list_free_full(sources, g_object_unref);

    // Calendars that went away, disabled or removed.
    for (auto& [id, cal] : cals) dropView(*cal);
    cals = std::move(kept);
    // This order is more than cosmetic: post() uses a calendar's position in the list to break
    // ties between events with equal times.
    std::sort(listed.begin(), listed.end(), [](const Calendar& a, const Calendar& b) { return a.id < b.id; });
    calendars = std::move(listed);

    for (auto& [id, cal] : cals) {
        // `opened` records the attempt, not its success, so a calendar that failed to open is not
        // tried again on every registry change. resetAll() discards the Cal, and the fresh one
        // starts unopened.
        if (!cal->opened) open(*cal);
        else if (identitiesChanged)
            markAll(*cal);
    }
    scheduleFlush();
}

void CalendarStore::Worker::open(Cal& cal) {
    cal.opened = true;
    Error error;
    // Not waiting for the backend to go online: its view reports what arrives later. The wait
    // cannot end here anyway: it watches the source's connection status, whose change arrives
    // through this thread's own context, blocked in the wait. -1 is "no wait"; 0 waits forever.
    EClient* client = e_cal_client_connect_sync(cal.source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1),
                                                cancellable, error.out());
    if (!client) {
        if (!error.cancelled())
            logLine(calendarLog(), QStringLiteral("календарь не открылся: ") + error.text());
        return;
    }
    cal.client.reset(E_CAL_CLIENT(client));
    // Times that name no zone are read in the user's zone, the same fallback that timeOf() uses.
    e_cal_client_set_default_timezone(cal.client.get(), zone);
    gchar* email = nullptr;
    // Where the backend gives no address, `email` stays empty and eventOf() recognises the user by
    // the mail identities alone.
    if (e_client_get_backend_property_sync(client, E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &email, cancellable,
                                           nullptr))
        cal.email = bareAddress(takeString(email));
    else
        g_free(email);
    g_signal_connect(client, "backend-died", G_CALLBACK(+[](EClient* died, gpointer self) {
                         auto* w = static_cast<Worker*>(self);
                         for (auto& [id, c] : w->cals) {
                             if (c->client.get() != E_CAL_CLIENT(died)) continue;
                             // Opened again by the next rescan or reset.
                             w->dropView(*c);
                             // dropView() leaves the client and the occurrences alone, so both are
                             // cleared here; the post below then takes this calendar's events out
                             // of the snapshot.
                             c->client.reset();
                             c->opened = false;
                             c->instances.clear();
                         }
                         w->post();
                     }),
                     this);
    watch(cal);
}

// Starts a live query for the current window. The caller must have dropped any earlier view, since
// replacing it here would release it without disconnecting its handlers. A calendar without a
// client is passed over.
void CalendarStore::Worker::watch(Cal& cal) {
    if (!cal.client || !from.isValid()) return;
    const QByteArray query = QStringLiteral("(occur-in-time-range? (make-time \"%1\") (make-time \"%2\"))")
                                 .arg(icalUtc(from), icalUtc(to))
                                 .toUtf8();
    ECalClientView* view = nullptr;
    Error error;
    if (!e_cal_client_get_view_sync(cal.client.get(), query.constData(), &view, cancellable, error.out())) {
        if (!error.cancelled())
            logLine(calendarLog(), QStringLiteral("календарь не читается: ") + error.text());
        return;
    }
    cal.view.reset(view);

    // Added and modified objects are handled alike: keep the new copy, mark the UID, and leave the
    // expansion to the flush. A series that arrives as several objects is thus expanded once, not
    // once per object.
    auto changed = +[](ECalClientView* v, const GSList* objects, gpointer self) {
        auto* w = static_cast<Worker*>(self);
        Cal* c = w->calOfView(v);
        if (!c) return;
        for (const GSList* l = objects; l; l = l->next) {
            auto* comp = static_cast<ICalComponent*>(l->data);
            const QString uid = QString::fromUtf8(i_cal_component_get_uid(comp));
            c->hold(uid, comp);
            c->dirty.insert(uid);
        }
        w->scheduleFlush();
    };
    g_signal_connect(view, "objects-added", G_CALLBACK(changed), this);
    g_signal_connect(view, "objects-modified", G_CALLBACK(changed), this);
    g_signal_connect(view, "objects-removed", G_CALLBACK(+[](ECalClientView* v, const GSList* ids, gpointer self) {
                         auto* w = static_cast<Worker*>(self);
                         Cal* c = w->calOfView(v);
                         if (!c) return;
                         // What is left of the series is read again: the view names a removed
                         // instance by a recurrence id whose form may differ from the object's.
                         for (const GSList* l = ids; l; l = l->next)
                             c->refetch.insert(QString::fromUtf8(e_cal_component_id_get_uid(
                                 static_cast<ECalComponentId*>(l->data))));
                         w->scheduleFlush();
                     }),
                     this);
    // Schedules a flush even when the view found nothing, and flush() posts in any case, so an
    // empty calendar also leads to a snapshot.
    g_signal_connect(view, "complete", G_CALLBACK(+[](ECalClientView*, const GError*, gpointer self) {
                         static_cast<Worker*>(self)->scheduleFlush();
                     }),
                     this);
    // The first notices carry every object of the window.
    e_cal_client_view_set_flags(view, E_CAL_CLIENT_VIEW_FLAGS_NOTIFY_INITIAL, nullptr);
    // Started only now that the handlers are connected; the initial objects would otherwise have
    // nobody to receive them.
    e_cal_client_view_start(view, error.out());
    if (error.error) {
        logLine(calendarLog(), QStringLiteral("календарь не читается: ") + error.text());
        dropView(cal);
    }
}

// Ends the live query and forgets what it had delivered, including the UIDs still to be handled.
// The expanded `instances` stay, so a caller that keeps the Cal has to clear them itself, as
// setWindow() does.
void CalendarStore::Worker::dropView(Cal& cal) {
    if (cal.view) {
        g_signal_handlers_disconnect_by_data(cal.view.get(), this);
        e_cal_client_view_stop(cal.view.get(), nullptr);
        cal.view.reset();
    }
    if (cal.client) g_signal_handlers_disconnect_by_data(cal.client.get(), this);
    cal.masters.clear();
    cal.detached.clear();
    cal.dirty.clear();
    cal.refetch.clear();
}

// Marks every UID held, as a master or only as detached instances; the set removes repeats. The
// expansion itself waits for the next flush.
void CalendarStore::Worker::markAll(Cal& cal) {
    for (const auto& [uid, comp] : cal.masters) cal.dirty.insert(uid);
    for (const auto& [uid, comps] : cal.detached) cal.dirty.insert(uid);
}

// Replaces all that is held for one UID by what the server has now. If the server returns nothing,
// both maps stay without the UID, and the following expand() removes its occurrences. Needs a
// client, which flush() checks.
void CalendarStore::Worker::refetch(Cal& cal, const QString& uid) {
    cal.masters.erase(uid);
    cal.detached.erase(uid);
    GSList* objects = nullptr;
    if (!e_cal_client_get_objects_for_uid_sync(cal.client.get(), uid.toUtf8().constData(), &objects, cancellable,
                                               nullptr))
        return;  // the whole event is gone
    for (GSList* l = objects; l; l = l->next) {
        // The component is borrowed from the list's object; hold() clones it, so the list can be
        // freed afterwards.
        cal.hold(uid, e_cal_component_get_icalcomponent(E_CAL_COMPONENT(l->data)));
    }
    g_slist_free_full(objects, g_object_unref);
}

// Handlers get the worker as their data, not the Cal, so the Cal is looked up by its view. Null
// means the view is no longer in use and the notice is to be ignored.
CalendarStore::Worker::Cal* CalendarStore::Worker::calOfView(ECalClientView* view) {
    for (auto& [id, cal] : cals)
        if (cal->view.get() == view) return cal.get();
    return nullptr;
}

QDateTime CalendarStore::Worker::timeOf(ICalTime* time) const {
    if (i_cal_time_is_date(time)) {
        // A date is a day of the user's own calendar, wherever the server put it.
        const QDate day(i_cal_time_get_year(time), i_cal_time_get_month(time), i_cal_time_get_day(time));
        // startOfDay() works in the local zone and gives the day's first moment even where a clock
        // change skips midnight. At UTC+3 a date becomes 21:00 UTC of the day before.
        return day.startOfDay().toUTC();
    }
    // A time with a zone of its own is converted by that zone; a floating one counts as local
    // time.
    ICalTimezone* own = i_cal_time_get_timezone(time);
    const time_t seconds = i_cal_time_as_timet_with_zone(time, own ? own : zone);
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC);
}

Event CalendarStore::Worker::eventOf(const Cal& cal, ICalComponent* comp, ICalTime* start, ICalTime* end) const {
    Event event;
    event.calendarId = QString::fromUtf8(e_source_get_uid(cal.source.get()));
    event.uid = QString::fromUtf8(i_cal_component_get_uid(comp));
    // Only instances get a recurrence id; a single event keeps it empty, which together with the
    // UID tells occurrences apart.
    if (e_cal_util_component_has_recurrences(comp) || e_cal_util_component_is_instance(comp)) {
        Ref<ICalTime> rid(i_cal_component_get_recurrenceid(comp));
        if (rid && !i_cal_time_is_null_time(rid.get())) event.recurrenceId = icalUtc(timeOf(rid.get()));
    }
    // An empty summary counts as no title, while an empty location or description is kept as an
    // empty string.
    if (const gchar* summary = i_cal_component_get_summary(comp); summary && *summary)
        event.title = QString::fromUtf8(summary);
    event.allDay = i_cal_time_is_date(start);
    event.start = timeOf(start);
    // Without a usable end, or with one before the start, the event gets zero length. Thus end >=
    // start holds for every event, and the window test in post() depends on it.
    event.end = end && !i_cal_time_is_null_time(end) ? timeOf(end) : event.start;
    if (event.end < event.start) event.end = event.start;
    event.cancelled = i_cal_component_get_status(comp) == I_CAL_STATUS_CANCELLED;
    if (Ref<ICalProperty> url(i_cal_component_get_first_property(comp, I_CAL_URL_PROPERTY)); url)
        event.url = optionalText(i_cal_property_get_url(url.get()));
    event.location = optionalText(i_cal_component_get_location(comp));
    event.notes = optionalText(i_cal_component_get_description(comp));

    // The first/next pair moves a cursor stored inside the component, so the loop body must not
    // look up other properties of `comp`.
    for (Ref<ICalProperty> p(i_cal_component_get_first_property(comp, I_CAL_ATTENDEE_PROPERTY)); p;
         p.reset(i_cal_component_get_next_property(comp, I_CAL_ATTENDEE_PROPERTY))) {
        Attendee a;
        a.url = QString::fromUtf8(i_cal_property_get_attendee(p.get()));
        if (gchar* cn = i_cal_property_get_parameter_as_string(p.get(), "CN")) {
            if (*cn) a.name = QString::fromUtf8(cn);
            g_free(cn);
        }
        if (Ref<ICalParameter> type(i_cal_property_get_first_parameter(p.get(), I_CAL_CUTYPE_PARAMETER)); type) {
            switch (i_cal_parameter_get_cutype(type.get())) {
            case I_CAL_CUTYPE_INDIVIDUAL: a.kind = Attendee::Kind::Person; break;
            case I_CAL_CUTYPE_GROUP: a.kind = Attendee::Kind::Group; break;
            case I_CAL_CUTYPE_ROOM: a.kind = Attendee::Kind::Room; break;
            case I_CAL_CUTYPE_RESOURCE: a.kind = Attendee::Kind::Resource; break;
            default: a.kind = Attendee::Kind::Unknown; break;
            }
        } else {
            a.kind = Attendee::Kind::Person;  // the default of the standard
        }
        if (Ref<ICalParameter> status(i_cal_property_get_first_parameter(p.get(), I_CAL_PARTSTAT_PARAMETER)); status)
            a.declined = i_cal_parameter_get_partstat(status.get()) == I_CAL_PARTSTAT_DECLINED;
        const QString address = bareAddress(a.url);
        // The check for an empty address matters: cal.email may be empty too, and an attendee
        // without an address would then pass for the user.
        a.currentUser = !address.isEmpty() && (address == cal.email || identities.contains(address));
        event.attendees.append(std::move(a));
    }
    return event;
}

// Computes the occurrences of one UID within the window and replaces the earlier list. All of them
// get new serials, even those whose content is the same, because the UID was read anew.
void CalendarStore::Worker::expand(Cal& cal, const QString& uid) {
    QList<Event> list;
    // The library's callback is a plain C function and cannot capture, so its context goes through
    // this struct. It may live on the stack because the generating calls are synchronous.
    struct Collect {
        Worker* worker;
        Cal* cal;
        QList<Event>* list;
    } collect{this, &cal, &list};
    auto add = +[](ICalComponent* comp, ICalTime* start, ICalTime* end, gpointer data, GCancellable*,
                   GError**) -> gboolean {
        auto* c = static_cast<Collect*>(data);
        c->list->append(c->worker->eventOf(*c->cal, comp, start, end));
        c->list->back().serial = ++c->worker->serials;
        return TRUE;
    };
    const time_t start = time_t(from.toSecsSinceEpoch());
    const time_t end = time_t(to.toSecsSinceEpoch());
    auto master = cal.masters.find(uid);
    // With a master at hand the detached instances held here are left out; the library already
    // applies them, and expanding them too would list those occurrences twice.
    if (master != cal.masters.end()) {
        // The library expands the series and applies its detached instances, which it asks the server for.
        e_cal_client_generate_instances_for_object_sync(cal.client.get(), master->second.get(), start, end, cancellable,
                                                        add, &collect);
    } else if (auto detached = cal.detached.find(uid); detached != cal.detached.end()) {
        // Instances whose series lies outside the window, or is gone.
        for (const auto& [rid, comp] : detached->second)
            e_cal_client_generate_instances_for_object_sync(cal.client.get(), comp.get(), start, end, cancellable, add,
                                                            &collect);
    }
    // This is also how a deleted event disappears: with neither a master nor detached instances
    // the list stays empty and the old entry is erased.
    if (list.isEmpty()) cal.instances.erase(uid);
    else cal.instances[uid] = std::move(list);
}

void CalendarStore::Worker::scheduleFlush() {
    later(flushSource, [](Worker& w) { w.flush(); });
}

void CalendarStore::Worker::flush() {
    for (auto& [id, cal] : cals) {
        if (!cal->client) continue;
        // Both sets are emptied before the work starts, so a UID marked in the meantime waits for
        // the next flush instead of being lost. With A to refetch and A and B dirty, A is read
        // again and then A and B are expanded once each.
        const QSet<QString> refetched = std::exchange(cal->refetch, {});
        for (const QString& uid : refetched) refetch(*cal, uid);
        const QSet<QString> dirty = std::exchange(cal->dirty, {}) | refetched;
        for (const QString& uid : dirty) expand(*cal, uid);
    }
    post();
}

// Builds a complete new snapshot each time, so readers can keep an old one without a lock. While
// the registry is away the events are left out, but the window and the calendar list are still
// sent.
void CalendarStore::Worker::post() {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->connected = registry && nameOwned;
    snapshot->from = from;
    snapshot->to = to;
    snapshot->calendars = calendars;
    snapshot->generation = ++generation;
    if (snapshot->connected) {
        std::map<QString, int> order;
        for (int i = 0; i < calendars.size(); ++i) order[calendars[i].id] = i;
        for (const auto& [id, cal] : cals)
            for (const auto& [uid, list] : cal->instances)
                for (const Event& e : list)
                    if (e.start < to && (e.end > from || (e.end == e.start && e.start >= from)))
                        snapshot->events.append(e);
        // The last keys, uid and recurrence id, give events with equal times a stable order from
        // one snapshot to the next.
        std::sort(snapshot->events.begin(), snapshot->events.end(), [&order](const Event& a, const Event& b) {
            if (a.start != b.start) return a.start < b.start;
            if (a.end != b.end) return a.end < b.end;
            const int ca = order[a.calendarId], cb = order[b.calendarId];
            if (ca != cb) return ca < cb;
            if (a.uid != b.uid) return a.uid < b.uid;
            return a.recurrenceId < b.recurrenceId;
        });
    }
    // The owner is the context object, so the call runs on its thread, and Qt drops calls still
    // queued when the owner is destroyed.
    QMetaObject::invokeMethod(
        owner, [owner = owner, snapshot = SnapshotPtr(std::move(snapshot))]() mutable { owner->receive(std::move(snapshot)); },
        Qt::QueuedConnection);
}

void CalendarStore::Worker::setWindow(const QDateTime& newFrom, const QDateTime& newTo) {
    if (newFrom == from && newTo == to) return;
    from = newFrom;
    to = newTo;
    // Views and occurrences are tied to the old window, so both are made anew. The post below
    // announces the new window at once; the events follow with the flush that the new views'
    // notices schedule.
    for (auto& [id, cal] : cals) {
        dropView(*cal);
        cal->instances.clear();
        watch(*cal);
    }
    post();
}

// Discards every client and view and opens all calendars again, including those that failed to
// open before. All events are read anew, so they also get new serials.
void CalendarStore::Worker::resetAll() {
    for (auto& [id, cal] : cals) dropView(*cal);
    cals.clear();
    if (!registry) connect();
    else rescan();
    post();
}

// Asks each backend that supports it to fetch from its remote side. The calls are asynchronous and
// their result is dropped; whatever they bring in arrives through the views.
void CalendarStore::Worker::refreshAccounts() {
    for (auto& [id, cal] : cals) {
        if (!cal->client || !e_client_check_refresh_supported(E_CLIENT(cal->client.get()))) continue;
        e_client_refresh(E_CLIENT(cal->client.get()), cancellable,
                         [](GObject* client, GAsyncResult* result, gpointer) {
                             e_client_refresh_finish(E_CLIENT(client), result, nullptr);
                         },
                         nullptr);
    }
}

CalendarStore::CalendarStore(QObject* parent)
    : QObject(parent), snapshot_(std::make_shared<Snapshot>()), worker_(std::make_unique<Worker>()) {
    // The initial window covers yesterday, today and tomorrow: from local midnight one day back to
    // local midnight two days ahead, which is where tomorrow ends.
    const QDate today = QDate::currentDate();
    from_ = today.addDays(-1).startOfDay().toUTC();
    to_ = today.addDays(2).startOfDay().toUTC();
    Worker& w = *worker_;
    // All of this is set before the thread is created, so the worker sees it without a lock.
    w.owner = this;
    w.from = from_;
    w.to = to_;
    w.context = g_main_context_new();
    w.loop = g_main_loop_new(w.context, FALSE);
    w.cancellable = g_cancellable_new();
    w.thread = std::thread([&w] {
        pthread_setname_np(pthread_self(), "zelmor.calendar");
        w.run();
    });
}

CalendarStore::~CalendarStore() {
    Worker& w = *worker_;
    // The order matters. The flag comes first so that run() does not enter the loop if it has not
    // yet, the cancellation then breaks off blocking calls, and the job ends a loop that is
    // running. Only after the join may the loop, context and cancellable be released.
    w.stopping = true;
    g_cancellable_cancel(w.cancellable);
    w.invoke([](Worker& self) {
        self.stopping = true;
        g_main_loop_quit(self.loop);
    });
    w.thread.join();
    g_main_loop_unref(w.loop);
    g_main_context_unref(w.context);
    g_object_unref(w.cancellable);
}

void CalendarStore::receive(SnapshotPtr snapshot) {
    // Snapshots of an older window can still be on their way; the worker posts the new one anyway.
    snapshot_ = std::move(snapshot);
    Q_EMIT changed();
}

void CalendarStore::setWindow(const QDateTime& from, const QDateTime& to) {
    if (from == from_ && to == to_) return;
    // These change at once, while `snapshot_` keeps the older window until the worker's answer
    // arrives.
    from_ = from;
    to_ = to;
    worker_->invoke([from, to](Worker& w) { w.setWindow(from, to); });
}

void CalendarStore::refreshAccounts() {
    worker_->invoke([](Worker& w) { w.refreshAccounts(); });
}

void CalendarStore::reset() {
    worker_->invoke([](Worker& w) { w.resetAll(); });
}

QCoro::Task<> CalendarStore::connectAgain() {
    worker_->invoke([](Worker& w) {
        w.connect();
        w.post();
        // Sent whether or not the connection succeeded. It is queued behind the snapshot that
        // post() sent, so the store already holds that snapshot when the waiting coroutine
        // resumes.
        QMetaObject::invokeMethod(w.owner, [owner = w.owner] { Q_EMIT owner->connectTried(); }, Qt::QueuedConnection);
    });
    // On the owner's thread the signal cannot be missed: its queued emission needs the event loop,
    // which gets its turn only after the coroutine has suspended here.
    co_await qCoro(this, &CalendarStore::connectTried);
}

}  // namespace zelmor::calendar
