#pragma once

#include <QCoro/QCoroTask>
#include <functional>

namespace zelmor {

// Runs one job of the debug command line to its end and gives the process's exit status: 0, or
// 1 after printing "Ошибка: " and the error's description as one line on standard output. Makes
// the application object first when there is none (the job needs an event loop, not a window).
int runDebugJob(const std::function<QCoro::Task<void>()>& makeJob);

}  // namespace zelmor
