#pragma once

#include <QString>

namespace zelmor {

// A known call application, as the rest of the system sees it.
struct CallApp {
    QString id;    // short, lower case; several rows of the detector's table share one
    QString name;  // shown to the user
    bool isBrowser = false;

    bool operator==(const CallApp&) const = default;
};

}  // namespace zelmor
