/*
 * Talks to the calendar server through libecal's blocking calls and turns their failures into
 * exceptions. Event methods split iCalendar text into components and send them one by one, so a
 * refusal midway leaves the earlier ones written. They share a cache of open clients keyed by
 * calendar id, filled on first use and holding one reference per client. Calendars themselves are
 * made and removed through the registry opened in the constructor.
 */
#include "EdsCalendars.h"

#include <libecal/libecal.h>

#include <QStringList>

#include <stdexcept>
#include <string>

namespace zelmor::test {

namespace {

// Takes over `error`, so callers never free it. The message is copied before the error is cleared;
// without a GError the text ends in "failed", as in "list events: failed".
void check(gboolean ok, GError* error, const std::string& what) {
    if (ok) return;
    const std::string message = what + ": " + (error ? error->message : "failed");
    g_clear_error(&error);
    throw std::runtime_error(message);
}

// The events of the text, each a VEVENT.
GSList* eventsOf(const QString& ics) {
    ICalComponent* top = i_cal_component_new_from_string(ics.toUtf8().constData());
    if (!top) throw std::runtime_error("not iCalendar text: " + ics.toStdString());
    GSList* events = nullptr;
    if (i_cal_component_isa(top) == I_CAL_VEVENT_COMPONENT) {
        // A bare VEVENT is the top component itself, so its reference moves into the list instead
        // of being dropped.
        events = g_slist_append(events, top);
        return events;
    }
    // Clones stay valid after `top` is released below. Other components, such as VTIMEZONE, are
    // passed over, and a text without events gives nullptr, GLib's empty list.
    for (ICalComponent* e = i_cal_component_get_first_component(top, I_CAL_VEVENT_COMPONENT); e;
         e = i_cal_component_get_next_component(top, I_CAL_VEVENT_COMPONENT))
        events = g_slist_append(events, i_cal_component_clone(e));
    g_object_unref(top);
    return events;
}

}  // namespace

EdsCalendars::EdsCalendars() {
    GError* error = nullptr;
    registry_ = e_source_registry_new_sync(nullptr, &error);
    check(registry_ != nullptr, error, "source registry");
}

EdsCalendars::~EdsCalendars() {
    for (auto& [id, client] : clients_) g_object_unref(client);
    g_object_unref(registry_);
}

ECalClient* EdsCalendars::client(const QString& calendar) {
    if (auto found = clients_.find(calendar); found != clients_.end()) return found->second;
    ESource* source = e_source_registry_ref_source(registry_, calendar.toUtf8().constData());
    if (!source) throw std::runtime_error("no calendar " + calendar.toStdString());
    GError* error = nullptr;
    EClient* client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, &error);
    // Released before the check, so the reference is dropped even when opening fails.
    g_object_unref(source);
    check(client != nullptr, error, "open " + calendar.toStdString());
    // Stored only after success, so a failed open is tried afresh next time. The cache owns the
    // reference; callers must not unref what they get.
    clients_[calendar] = E_CAL_CLIENT(client);
    return E_CAL_CLIENT(client);
}

void EdsCalendars::add(const QString& calendar, const QString& ics) {
    ECalClient* c = client(calendar);
    GSList* events = eventsOf(ics);
    for (GSList* l = events; l; l = l->next) {
        auto* event = static_cast<ICalComponent*>(l->data);
        GError* error = nullptr;
        // An instance shares its series' UID, so it is written as a change to one occurrence. The
        // list keeps the text's order: a series placed before its instances is created first.
        if (e_cal_util_component_is_instance(event)) {
            check(e_cal_client_modify_object_sync(c, event, E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                                  &error),
                  error, "detach an instance");
        } else {
            gchar* uid = nullptr;
            check(e_cal_client_create_object_sync(c, event, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &error), error,
                  "create an event");
            g_free(uid);
        }
    }
    g_slist_free_full(events, g_object_unref);
}

void EdsCalendars::modify(const QString& calendar, const QString& ics) {
    ECalClient* c = client(calendar);
    GSList* events = eventsOf(ics);
    for (GSList* l = events; l; l = l->next) {
        auto* event = static_cast<ICalComponent*>(l->data);
        // Chosen per component, so one text can change a series and also one of its occurrences.
        const ECalObjModType mod = e_cal_util_component_is_instance(event) ? E_CAL_OBJ_MOD_THIS : E_CAL_OBJ_MOD_ALL;
        GError* error = nullptr;
        check(e_cal_client_modify_object_sync(c, event, mod, E_CAL_OPERATION_FLAG_NONE, nullptr, &error), error,
              "modify an event");
    }
    g_slist_free_full(events, g_object_unref);
}

void EdsCalendars::remove(const QString& calendar, const QString& uid) {
    GError* error = nullptr;
    check(e_cal_client_remove_object_sync(client(calendar), uid.toUtf8().constData(), nullptr, E_CAL_OBJ_MOD_ALL,
                                          E_CAL_OPERATION_FLAG_NONE, nullptr, &error),
          error, "remove an event");
}

void EdsCalendars::clear(const QString& calendar) {
    GSList* uids = nullptr;
    GError* error = nullptr;
    check(e_cal_client_get_object_list_sync(client(calendar), "#t", &uids, nullptr, &error), error, "list events");
    // A detached instance is listed beside its series under the same UID: a series with two of
    // them gives three entries but needs one removal, which takes them all.
    QStringList seen;
    for (GSList* l = uids; l; l = l->next) {
        const QString uid = QString::fromUtf8(i_cal_component_get_uid(static_cast<ICalComponent*>(l->data)));
        if (!seen.contains(uid)) seen.append(uid);
    }
    g_slist_free_full(uids, g_object_unref);
    for (const QString& uid : seen) remove(calendar, uid);
}

QString EdsCalendars::createCalendar(const QString& title, const QString& parent) {
    GError* error = nullptr;
    ESource* source = e_source_new(nullptr, nullptr, &error);
    check(source != nullptr, error, "new source");
    e_source_set_display_name(source, title.toUtf8().constData());
    e_source_set_parent(source, parent.toUtf8().constData());
    auto* ext = static_cast<ESourceBackend*>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
    e_source_backend_set_backend_name(ext, "local");
    // Copied while `source` is still held, since the wait below needs the id after the release.
    const QString id = QString::fromUtf8(e_source_get_uid(source));
    const gboolean ok = e_source_registry_commit_source_sync(registry_, source, nullptr, &error);
    g_object_unref(source);
    check(ok, error, "commit a calendar");
    // The registry announces the new source a moment later; it must be there before it is used.
    for (int i = 0; i < 1000; ++i) {
        if (ESource* made = e_source_registry_ref_source(registry_, id.toUtf8().constData())) {
            g_object_unref(made);
            return id;
        }
        // Lets pending registry signals be handled without blocking. With the 10 ms sleep, 1000
        // rounds wait about 10 seconds before giving up.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(10000);
    }
    throw std::runtime_error("the new calendar did not appear");
}

void EdsCalendars::removeCalendar(const QString& id) {
    // Dropping the cached client first keeps later calls from reusing one whose calendar is gone.
    if (auto found = clients_.find(id); found != clients_.end()) {
        g_object_unref(found->second);
        clients_.erase(found);
    }
    ESource* source = e_source_registry_ref_source(registry_, id.toUtf8().constData());
    if (!source) throw std::runtime_error("no calendar " + id.toStdString());
    GError* error = nullptr;
    const gboolean ok = e_source_remove_sync(source, nullptr, &error);
    g_object_unref(source);
    check(ok, error, "remove a calendar");
}

}  // namespace zelmor::test
