#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <type_traits>

namespace zelmor {

// Runs `fn` on `pool` (the shared one when none) and awaits it without blocking the caller's
// thread; whatever it throws is thrown again here, as it was.
template <typename Fn>
auto inBackground(Fn fn, QThreadPool* pool = nullptr) -> QCoro::Task<std::invoke_result_t<Fn>> {
    using T = std::invoke_result_t<Fn>;
    struct Outcome {
        std::exception_ptr error;
        std::shared_ptr<std::conditional_t<std::is_void_v<T>, int, T>> value;
    };
    // A named future: g++ 12 mishandles lambda temporaries inside a co_await expression.
    QFuture<Outcome> future = QtConcurrent::run(pool ? pool : QThreadPool::globalInstance(), [fn = std::move(fn)]() mutable {
        Outcome o;
        try {
            if constexpr (std::is_void_v<T>) {
                fn();
            } else {
                o.value = std::make_shared<T>(fn());
            }
        } catch (...) {
            o.error = std::current_exception();
        }
        return o;
    });
    Outcome outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*outcome.value);
}

}  // namespace zelmor
