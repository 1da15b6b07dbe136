#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <exception>
#include <optional>

namespace zelmor {

// Sets nothing itself; puts an environment variable back as it was when the guard goes.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name), was_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {}
    ~EnvGuard() {
        if (was_) qputenv(name_, old_);
        else qunsetenv(name_);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* name_;
    bool was_;
    QByteArray old_;
};

// QCoro 0.8's waitFor never returns when the task throws; this one rethrows instead.
template <typename T>
T waitForTask(QCoro::Task<T> task) {
    std::exception_ptr error;
    auto body = [&]() -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await task;
        } catch (...) {
            error = std::current_exception();
            co_return std::nullopt;
        }
    };
    std::optional<T> result = QCoro::waitFor(body());
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

inline void waitForTask(QCoro::Task<void> task) {
    std::exception_ptr error;
    auto body = [&]() -> QCoro::Task<bool> {
        try {
            co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        co_return true;
    };
    QCoro::waitFor(body());
    if (error) std::rethrow_exception(error);
}

}  // namespace zelmor
