#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace zelmor {

// The keys the application adds to a call's metadata at its start, beside the recorder's own
// (its times, tracks and offsets): its title, the shown name of the calling application, and the
// calendar's meeting. The recorder writes them into recording.json and meta.json; afterwards only
// the library changes the file (the title a user or a summary gives, the summary line). The texts
// come bounded from where they entered, so that the file stays within the bound it is read with.
struct CallStartKeys {
    struct Meeting {
        QString eventId;
        QStringList attendees;
        QStringList series;  // the keys of the meeting's series, for the names expected next time
    };

    QString title;
    std::optional<QString> app;
    std::optional<Meeting> meeting;

    // "title", "app" with an application, and with a meeting "calendarEventId", "attendees" and
    // "calendarSeries".
    nlohmann::json json() const;
};

}  // namespace zelmor
