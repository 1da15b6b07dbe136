#pragma once

#include <utility>

namespace zelmor {

// Sets a field that `owner` publishes; its `changed` signal goes out only when the value differs.
template <typename Owner, typename T>
void publish(Owner* owner, T& field, T value, void (Owner::*changed)()) {
    if (field == value) return;
    field = std::move(value);
    Q_EMIT(owner->*changed)();
}

}  // namespace zelmor
