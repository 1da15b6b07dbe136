#pragma once

#include <QString>

namespace zelmor {

// One turn of a transcript as the views show it; `id` is its index in its list.
struct Turn {
    int id = 0;
    double start = 0;  // seconds from the start of the call
    double end = 0;
    QString speaker;
    QString text;

    bool operator==(const Turn&) const = default;
};

}  // namespace zelmor
