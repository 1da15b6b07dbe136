#pragma once

#include "ErrorText.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <utility>

namespace zelmor {

// What a view's action throws ends here: an exception out of a call from QML ends the program.
// The failure's sentence goes to `show`, which puts it where the user looks.
//
//     guarded([&] { CallLibrary::setTask(...); }, [this](const QString& e) { setProblem(e); });
template <typename Action, typename Show>
void guarded(Action&& action, Show&& show) {
    try {
        std::forward<Action>(action)();
    } catch (...) {
        show(errorText(std::current_exception()));
    }
}

namespace detail {

inline QCoro::Task<void> awaitGuarded(QPointer<QObject> owner, QCoro::Task<void> task,
                                      std::function<void(const QString&)> show) {
    QString failure;
    try {
        co_await std::move(task);
        co_return;
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (owner && show) show(failure);
}

}  // namespace detail

// Starts a task that nobody awaits. What it throws would vanish with its dropped handle; it goes
// to `show` instead, unless `owner` is gone by then.
inline void startGuarded(QObject* owner, QCoro::Task<void> task, std::function<void(const QString&)> show) {
    (void)detail::awaitGuarded(QPointer<QObject>(owner), std::move(task), std::move(show));
}

}  // namespace zelmor
