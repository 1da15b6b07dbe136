/*
 * Builds the JSON object of a call's start keys, with the texts as UTF-8.
 */
#include "CallStartKeys.h"

namespace zelmor {

nlohmann::json CallStartKeys::json() const {
    nlohmann::json out = {{"title", title.toStdString()}};
    if (app) out["app"] = app->toStdString();
    // Without a meeting its three keys are absent; a meeting without attendees or series still
    // writes empty arrays.
    if (meeting) {
        out["calendarEventId"] = meeting->eventId.toStdString();
        nlohmann::json names = nlohmann::json::array(), keys = nlohmann::json::array();
        for (const QString& n : meeting->attendees) names.push_back(n.toStdString());
        for (const QString& s : meeting->series) keys.push_back(s.toStdString());
        out["attendees"] = std::move(names);
        out["calendarSeries"] = std::move(keys);
    }
    return out;
}

}  // namespace zelmor
