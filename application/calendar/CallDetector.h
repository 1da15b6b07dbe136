#pragma once

#include "CallApp.h"
#include "PulseProcessWatch.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace zelmor {

using audio::AudioProcess;

// Notices when a known call application starts holding the microphone and when it lets go, by
// looking at the programs that use the sound server every 2 s. A new application must be seen
// on two polls in a row; the end comes after more than 20 s without any known one. It never
// records anything itself. Lives on the main thread.
class CallDetector : public QObject {
    Q_OBJECT

public:
    // One row of the known applications: a process matches when any of its identifiers begins
    // with `prefix` (a vendor's reverse-domain name), or is one of `linuxKeys` (executables and
    // application ids), alone or followed by a release channel: "-stable", "-beta", "-dev",
    // "-unstable", "-nightly", "-esr", "-bin" or "-insiders". Case counts.
    struct KnownApp {
        QString prefix;  // a bundle identifier's prefix; empty for a program that has none
        QStringList linuxKeys;
        CallApp app;
        bool needsOutput = false;  // counts only while a matching process also plays sound
    };
    struct Candidate {
        CallApp app;
        int hits = 0;
    };

    explicit CallDetector(QObject* parent = nullptr);

    std::optional<CallApp> active;          // reported through onStart and not yet through onEnd
    std::optional<double> freeSince;        // first poll without any known application while active
    std::optional<Candidate> candidate;     // seen, differs from active, with consecutive polls

    std::function<void(const CallApp&)> onStart;
    std::function<void(const CallApp&)> onEnd;

    // Polls every 2 s on the main thread from now on.
    void start();
    // One step: what the processes show at `now`, in seconds of a monotonic clock (the wall clock
    // may be stepped in the middle of a call).
    void poll(double now);

    // The table, searched in its order.
    static const std::vector<KnownApp>& knownApps();
    // One scan and one pass over the table.
    static std::optional<CallApp> currentApp();
    // The first row of the table that the processes show in a call.
    static std::optional<CallApp> match(const std::vector<AudioProcess>& processes);
    // The programs using the sound server now, in the server's order; empty while it is away.
    // Any thread; never waits for the server.
    static std::vector<AudioProcess> audioProcesses();

private:
    QTimer* timer_ = nullptr;
};

}  // namespace zelmor
