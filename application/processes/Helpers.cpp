/*
 * Starts helper programs, collects their output and stops them when the application quits. A run
 * goes from the path lookup through launch(), which starts and registers the child under one lock,
 * to a pool thread that reads its lines and reaps it, then back to the awaiting coroutine, which
 * forgets the child and returns the lines or throws. Stopping sets its flag under that same lock,
 * so a child is either refused or already in the list that gets terminated. The word splitter at
 * the end shares none of this state.
 */
#include "Helpers.h"

#include "Background.h"
#include "JobFolder.h"
#include "Paths.h"
#include "ProcessesLog.h"
#include "WordClass.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>
#include <QCoro/QCoroTimer>
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace zelmor {

namespace Helpers {

namespace {

constexpr int keptLines = 40;
constexpr int reportedLines = 8;
// How long quitting lets the children end on their own before they are killed.
constexpr auto kQuitGrace = std::chrono::seconds(2);
constexpr auto kExitPoll = std::chrono::milliseconds(10);

struct Registry {
    // Guards both the list and the flag. The list holds shared references, so a registered child
    // stays alive until forget().
    std::mutex lock;
    std::vector<std::shared_ptr<ChildProcess>> all;
    bool stopped = false;
};

Registry& registry() {
    static Registry* shared = new Registry;  // never released: children may outlive statics
    return *shared;
}

// Each running helper occupies one thread for its whole run (blocking reads and the wait), so
// they get a pool of their own instead of starving the global one.
QThreadPool& waitPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // Past this limit further reads and waits queue, although their children already run,
        // since launch() comes before the pool is asked.
        p->setMaxThreadCount(64);
        return p;
    }();
    return *pool;
}

const QRegularExpression& progressPattern() {
    static const QRegularExpression re(QStringLiteral("progress\\s*=\\s*(\\d+)%"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

struct Outcome {
    QStringList lines;
    int status = -1;
    bool readFailed = false;
    QString readError;
};

Outcome readToEnd(const std::shared_ptr<ChildProcess>& child, const std::function<void(double)>& onFraction) {
    Outcome out;
    try {
        while (auto raw = child->readLine()) {
            const QString line = QString::fromUtf8(*raw);
            if (onFraction) {
                const auto m = progressPattern().match(line);
                if (m.hasMatch()) {
                    bool ok = false;
                    const double n = m.captured(1).toDouble(&ok);
                    if (ok) onFraction(n / 100.0);
                }
            }
            out.lines.append(line);
            // Trimmed after every append, so memory stays bounded however much the helper prints:
            // the 41st line pushes out the first.
            if (out.lines.size() > keptLines) out.lines.remove(0, out.lines.size() - keptLines);
        }
    } catch (const std::exception& e) {
        // The failure travels back as data instead of an exception, so that runToEnd() can forget
        // the child before it throws.
        out.readFailed = true;
        out.readError = QString::fromUtf8(e.what());
        // Nobody reads its output any more: end and reap it before it leaves the registry.
        child->terminate();
        child->waitForExit();
        return out;
    }
    // The end of the output is not the end of the process: a child may close its streams and run
    // on, so this can still block.
    out.status = child->waitForExit();
    return out;
}

QCoro::Task<QStringList> runToEnd(QString name, QStringList arguments, std::function<void(double)> onFraction) {
    const QString path = executableURL(name);
    auto child = std::make_shared<ChildProcess>(path, std::move(arguments));
    // When this throws, nothing was registered, so no forget() is needed on that path.
    launch(child);
    QCoro::Task<Outcome> finished =
        inBackground([child, f = std::move(onFraction)]() mutable { return readToEnd(child, std::move(f)); }, &waitPool());
    const Outcome out = co_await std::move(finished);
    qCDebug(processesLog).noquote() << QStringLiteral(u"помощник %1 (процесс %2) закончил: код %3, строк вывода %4")
                                           .arg(name)
                                           .arg(child->pid())
                                           .arg(out.status)
                                           .arg(out.lines.size());
    if (out.readFailed) {
        forget(child);
        throw ZelmorError(out.readError);
    }
    // A child ended by a signal fails here too, because its status is then the signal's number:
    // SIGTERM shows up as 15.
    if (out.status != 0) {
        QString message = name + QStringLiteral(": код ") + QString::number(out.status) + QLatin1Char('\n');
        // With 40 kept lines this starts at index 32; with 5 the difference is negative and max()
        // makes it 0.
        message += out.lines.mid(std::max<qsizetype>(0, out.lines.size() - reportedLines)).join(QLatin1Char('\n'));
        forget(child);
        throw ZelmorError(message);
    }
    forget(child);
    co_return out.lines;
}

}  // namespace

Cancelled::Cancelled() : ZelmorError(QStringLiteral("Операция отменена")) {}

QString executableURL(const QString& name) {
    QString folder;
    const QString override = qEnvironmentVariable("ZELMOR_HELPERS");
    if (paths::isDebug() && qEnvironmentVariableIsSet("ZELMOR_HELPERS"))
        folder = override;
    else
        folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../libexec/zelmor");
    // Cleaning resolves the "..": a program in /opt/zelmor/bin looks for its helpers in
    // /opt/zelmor/libexec/zelmor.
    const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(name));
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable())
        throw ZelmorError(QStringLiteral("В приложении не хватает ") + name + QStringLiteral(". Скачай Zelmor заново."));
    return path;
}

void launch(const std::shared_ptr<ChildProcess>& child) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Check, start and registration share one hold of the lock; otherwise a stop could fall
    // between them and miss a child that had just started.
    if (r.stopped) throw Cancelled();
    child->start();
    r.all.push_back(child);
    // Never its arguments: they may hold a key.
    qCDebug(processesLog).noquote() << QStringLiteral(u"помощник %1 запущен, процесс %2")
                                           .arg(QFileInfo(child->program()).fileName())
                                           .arg(child->pid());
}

void forget(const std::shared_ptr<ChildProcess>& child) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    std::erase_if(r.all, [&](const auto& p) { return p.get() == child.get(); });
}

// stopAll, giving the children it asked to terminate.
static std::vector<std::shared_ptr<ChildProcess>> stopRegistered() {
    std::vector<std::shared_ptr<ChildProcess>> running;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        r.stopped = true;
        for (const auto& child : r.all) child->terminate();
        // The copy keeps the children alive for the handlers and the delayed kill, and lets a
        // handler call forget(), which takes this same non-recursive lock.
        running = r.all;
    }
    // Outside the lock: a handler is the owner's code.
    for (const auto& child : running)
        if (child->stopHandler()) child->stopHandler()();
    // Quitting never waits for a child that ignores the request (a server with a request open).
    std::thread([running] {
        // If the process exits before the grace is over, this thread goes with it, and the
        // children die by the parent-death signal they set for themselves at their start.
        std::this_thread::sleep_for(kQuitGrace);
        for (const auto& child : running) child->kill();
    }).detach();
    return running;
}

void stopAll() { stopRegistered(); }

QCoro::Task<> quit() {
    const std::vector<std::shared_ptr<ChildProcess>> stopped = stopRegistered();
    // The children are killed after kQuitGrace; a folder removed before they have gone could get
    // new files from them.
    const auto deadline = std::chrono::steady_clock::now() + kQuitGrace + std::chrono::seconds(1);
    // One deadline covers all the children together, not each in turn. Whether they have gone or
    // the time has run out, the folders are removed afterwards.
    for (const auto& child : stopped) {
        while (!child->tryReap() && std::chrono::steady_clock::now() < deadline) {
            QCoro::Task<> pause = QCoro::sleepFor(kExitPoll);
            co_await std::move(pause);
        }
    }
    JobFolder::removeHeld();
}

QCoro::Task<int> waitForExit(std::shared_ptr<ChildProcess> child) {
    QCoro::Task<int> ended = inBackground([child] { return child->waitForExit(); }, &waitPool());
    co_return co_await std::move(ended);
}

// Polls instead of taking a pool thread. The child is checked before the clock, so a zero limit
// still reaps one that has already ended. On false the child is left running; one that was never
// started also gives false.
QCoro::Task<bool> waitForExit(std::shared_ptr<ChildProcess> child, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!child->tryReap()) {
        if (std::chrono::steady_clock::now() >= deadline) co_return false;
        QCoro::Task<> pause = QCoro::sleepFor(kExitPoll);
        co_await std::move(pause);
    }
    co_return true;
}

int registeredCount() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return int(r.all.size());
}

QCoro::Task<QStringList> run(QString name, QStringList arguments) {
    return runToEnd(std::move(name), std::move(arguments), {});
}

QCoro::Task<QStringList> runWithProgress(QString name, QStringList arguments, Progress progress) {
    return runToEnd(std::move(name), std::move(arguments), [progress = std::move(progress)](double f) {
        if (progress) progress(f);
    });
}

QCoro::Task<QStringList> runPartWithProgress(QString name, QStringList arguments, Progress progress, int index,
                                             int count) {
    return runToEnd(std::move(name), std::move(arguments),
                    [progress = std::move(progress), index, count](double f) {
                        // Maps one part onto its share of the whole: halfway through index 1 of 4
                        // gives (0.5 + 1) / 4 = 0.375.
                        if (progress) progress((f + index) / count);
                    });
}

}  // namespace Helpers

QStringList wordTokens(const QString& text) {
    static const QRegularExpression word(wordClass + QLatin1Char('+'), QRegularExpression::UseUnicodePropertiesOption);
    QString lowered = text.toLower();
    // Must follow the lower-casing, which has already turned the capital letter into this one, so
    // a single replacement covers both.
    lowered.replace(QChar(0x0451), QChar(0x0435));
    QStringList words;
    auto it = word.globalMatch(lowered);
    while (it.hasNext()) words.append(it.next().captured(0));
    return words;
}

}  // namespace zelmor
