#pragma once

#include "ChildProcess.h"
#include "ZelmorError.h"

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>

namespace zelmor {

// The one place that finds the helper programs (zelmor-whisper, llama-server), starts them and
// keeps the process-wide registry of the children that run, so that quitting can stop them all.
// Every function may be called from any thread.
namespace Helpers {

// Thrown by `launch` (and so by every runner) once `stopAll` has run.
class Cancelled : public ZelmorError {
public:
    Cancelled();
};

using Progress = std::function<void(double)>;

// The helper folder (libexec/zelmor beside bin; ZELMOR_HELPERS instead, in debug mode only) plus
// the file name. Throws ZelmorError "В приложении не хватает <name>. Скачай Zelmor заново." when
// that is not an executable file.
QString executableURL(const QString& name);

// Under the registry lock: refuses with Cancelled after stopAll; otherwise starts the child
// (a start failure is thrown and nothing is registered) and registers it.
void launch(const std::shared_ptr<ChildProcess>& child);
// Removes this very child from the registry; an unknown one is no error.
void forget(const std::shared_ptr<ChildProcess>& child);
// Refuses every later launch, sends SIGTERM to every registered child, calls their stop
// handlers, and kills those still running a short while later.
void stopAll();
// The quit's end of the helpers: stopAll, then, once the children it stopped have ended (killed
// after a short grace when they ignore the request), removes the job folders that jobs of this
// process still hold, since their jobs will not resume to remove them.
QCoro::Task<> quit();
// Waits for the child to end on a thread of the helpers' own pool (never blocking the caller's
// thread), reaps it and gives its termination status. Does not forget it.
QCoro::Task<int> waitForExit(std::shared_ptr<ChildProcess> child);
// Waits at most `limit` for the child to end, without blocking the caller's thread; whether it
// has ended (and been reaped).
QCoro::Task<bool> waitForExit(std::shared_ptr<ChildProcess> child, std::chrono::milliseconds limit);
// How many children are registered (for diagnostics and tests).
int registeredCount();

// Runs a helper to its end with its standard output and error merged, and returns its last (at
// most) 40 output lines, oldest first. A failure status throws ZelmorError
// "<name>: код <status>\n<last 8 lines>". The handler gets every "progress = N%" line as N / 100,
// called on the reading thread, never the main thread.
QCoro::Task<QStringList> run(QString name, QStringList arguments);
QCoro::Task<QStringList> runWithProgress(QString name, QStringList arguments, Progress progress);
// As runWithProgress, with the handler getting (N / 100 + index) / count.
QCoro::Task<QStringList> runPartWithProgress(QString name, QStringList arguments, Progress progress,
                                             int index, int count);

}  // namespace Helpers

// The words of a text: lower-cased, "ё" read as "е", runs of Unicode word characters.
QStringList wordTokens(const QString& text);

}  // namespace zelmor
