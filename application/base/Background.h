#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <type_traits>

namespace zelmor {

// Runs `fn` on `pool` (the shared one when none) and awaits it without blocking the caller's
// thread; whatever it throws is thrown again here, as it was (QtConcurrent alone would wrap a
// foreign exception and lose its text).
//
// g++ 12 may destroy twice a temporary that lives in a full-expression holding a co_await: a
// lambda handed to the awaited call, the awaited task itself, or the unnamed result. So the task
// is made in a statement of its own and its result bound to a name:
//
//     QCoro::Task<Report> reading = inBackground([file] { return readReport(file); });
//     Report report = co_await std::move(reading);
template <typename Fn>
auto inBackground(Fn fn, QThreadPool* pool = nullptr) -> QCoro::Task<std::invoke_result_t<Fn>> {
    using T = std::invoke_result_t<Fn>;
    struct Outcome {
        std::exception_ptr error;
        std::shared_ptr<std::conditional_t<std::is_void_v<T>, int, T>> value;
    };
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

// One more piece of an object's work under way, counted in `count` while this lives: made at the
// start of a coroutine that awaits work in the background, it counts the coroutine until its end,
// and leaves the count alone once the object has gone.
template <typename Owner>
class Underway {
public:
    Underway(Owner* owner, int Owner::*count) : owner_(owner), count_(count) { ++(owner->*count); }
    ~Underway() {
        if (owner_) --(owner_.data()->*count_);
    }
    Underway(const Underway&) = delete;
    Underway& operator=(const Underway&) = delete;

private:
    QPointer<Owner> owner_;
    int Owner::*count_;
};

}  // namespace zelmor
