/*
 * Turns the JSON text of a call's summary into a CallSummary and back, and reads or writes it in
 * the call's folder. Reading goes from tryRead through decode, which walks the parsed document
 * with small typed helpers; saving goes through encoded and then to the file. The helpers throw on
 * a value of the wrong kind, and decode turns that into nullopt, so a caller gets a whole summary
 * or none. Nothing is shared between calls except the file itself.
 */
#include "CallSummary.h"

#include "Json.h"
#include "LibraryFiles.h"
#include "OutsideText.h"

namespace zelmor {

namespace {

// A missing key and a null both read as absent.
const nlohmann::json* present(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    // The pointer leads into the object passed in, so it must not outlive that object.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Thrown by the helpers below to give up on the whole document; decode catches it, so it never
// reaches a caller of CallSummary.
struct Bad {};

// For required keys: a null counts as missing and throws, while an empty string passes.
QString text(const nlohmann::json& object, const char* key) {
    const nlohmann::json* v = present(object, key);
    if (!v || !v->is_string()) throw Bad{};
    return QString::fromStdString(v->get_ref<const std::string&>());
}

// Integers pass too, so 12 and 12.0 both read as 12 seconds.
double number(const nlohmann::json& value) {
    if (!value.is_number()) throw Bad{};
    return value.get<double>();
}

const nlohmann::json& array(const nlohmann::json& object, const char* key) {
    const nlohmann::json* v = present(object, key);
    if (!v || !v->is_array()) throw Bad{};
    return *v;
}

CallSummary::Item item(const nlohmann::json& v) {
    if (!v.is_object()) throw Bad{};
    CallSummary::Item i;
    // The texts shown come as texts from outside, also from a file written before they were
    // bounded where they enter; labels (who, said) stay as written, for the edits find them by
    // equality with the transcript's.
    i.who = text(v, "who");
    i.what = outsideText(text(v, "what"), bounds::sentence);
    i.due = outsideText(text(v, "due"), bounds::sentence);
    i.quote = outsideText(text(v, "quote"), bounds::sentence);
    // An item without a time could not be found again by an edit, so it fails the document instead
    // of defaulting to 0.
    const nlohmann::json* at = present(v, "at");
    if (!at) throw Bad{};
    i.at = number(*at);
    // Optional means it may be absent, not that it may be malformed: a number here still throws.
    if (present(v, "said")) i.said = text(v, "said");
    if (const nlohmann::json* c = present(v, "confidence")) i.confidence = number(*c);
    if (const nlohmann::json* m = present(v, "manual")) {
        if (!m->is_boolean()) throw Bad{};
        i.manual = m->get<bool>();
    }
    return i;
}

std::vector<CallSummary::Item> items(const nlohmann::json& list) {
    std::vector<CallSummary::Item> out;
    for (const nlohmann::json& v : list) {
        if (qsizetype(out.size()) == CallSummary::mostItems) break;
        out.push_back(item(v));
    }
    return out;
}

// The ordered type keeps keys in the order they are assigned, so these lines set the order in the
// file.
nlohmann::ordered_json itemJson(const CallSummary::Item& i) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["who"] = i.who.toStdString();
    out["what"] = i.what.toStdString();
    out["due"] = i.due.toStdString();
    out["quote"] = i.quote.toStdString();
    out["at"] = i.at;
    if (i.said) out["said"] = i.said->toStdString();
    if (i.confidence) out["confidence"] = *i.confidence;
    // Tests whether the value is set, not what it is: a manual of false is still written, and so
    // is a confidence of 0 above.
    if (i.manual) out["manual"] = *i.manual;
    return out;
}

nlohmann::ordered_json itemsJson(const std::vector<CallSummary::Item>& list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const CallSummary::Item& i : list) out.push_back(itemJson(i));
    return out;
}

}  // namespace

QString CallSummary::path(const QString& folder) { return library::filePath(folder, QLatin1String(fileName)); }

std::optional<CallSummary> CallSummary::decode(const QByteArray& bytes) {
    const nlohmann::json value = library::parseJson(bytes);
    if (!value.is_object()) return std::nullopt;
    try {
        CallSummary s;
        s.title = outsideText(text(value, "title"), bounds::title);
        s.line = outsideText(text(value, "line"), bounds::sentence);
        for (const nlohmann::json& point : array(value, "summary")) {
            if (s.summary.size() == mostItems) break;
            // A null is skipped only as the value of a key; as an element of this list it throws.
            if (!point.is_string()) throw Bad{};
            s.summary.append(outsideText(QString::fromStdString(point.get_ref<const std::string&>()), bounds::sentence));
        }
        s.tasks = items(array(value, "tasks"));
        // An empty list stays distinct from an absent one: [] gives a set but empty maybe, which
        // encoded writes back as [].
        if (present(value, "maybe")) s.maybe = items(array(value, "maybe"));
        if (present(value, "removed")) {
            std::vector<double> times;
            // Not cut at mostItems: each time is read and checked.
            for (const nlohmann::json& t : array(value, "removed")) times.push_back(number(t));
            s.removed = std::move(times);
        }
        return s;
    } catch (const Bad&) {
        return std::nullopt;
    }
}

// Builds the document from the fields alone, so after a read and a save, unknown keys and items
// past mostItems are gone from the file.
QByteArray CallSummary::encoded() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["title"] = title.toStdString();
    out["line"] = line.toStdString();
    nlohmann::ordered_json points = nlohmann::ordered_json::array();
    for (const QString& p : summary) points.push_back(p.toStdString());
    out["summary"] = std::move(points);
    out["tasks"] = itemsJson(tasks);
    if (maybe) out["maybe"] = itemsJson(*maybe);
    if (removed) {
        nlohmann::ordered_json times = nlohmann::ordered_json::array();
        for (const double t : *removed) times.push_back(t);
        out["removed"] = std::move(times);
    }
    return QByteArray::fromStdString(json::dump(out, json::prettyUnescaped));
}

std::optional<CallSummary> CallSummary::tryRead(const QString& folder) {
    const std::optional<QByteArray> bytes = library::readBytes(path(folder));
    if (!bytes) return std::nullopt;
    return decode(*bytes);
}

void CallSummary::save(const QString& folder) const { library::writeBytes(path(folder), encoded()); }

}  // namespace zelmor
