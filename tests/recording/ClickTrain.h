#pragma once

#include <QString>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pa_mainloop;

namespace zelmor::test {

// Plays a click train on the host clock into sound devices: a 2 ms click at every whole second
// counted from origin(), over a quiet tone, so that a recorded track shows both where its sound
// is and where its time is. Each sample is placed by the host time at which the server says it
// will be heard, so a stream that is moved, suspended or reconnected goes on on the same grid.
// One stream per device, all from one thread, which connects again when the server goes and
// comes back (PULSE_SERVER names the server).
class ClickPlayer {
public:
    static constexpr double clickSeconds = 0.002;
    static constexpr float clickLevel = 0.8f;
    static constexpr float toneLevel = 0.05f;

    // The buffer of each stream: short, or as long as the server gives a player that asks for
    // nothing (as most players do), which lets an otherwise idle device run in long blocks.
    enum class Buffer { shortOne, serverDefault };

    // A device name, or "" for the default sink (the stream then follows the default). Without
    // `clicks` only the tone is played: a side whose sound must be told from the clicks' side.
    explicit ClickPlayer(std::vector<std::string> sinks, Buffer buffer = Buffer::shortOne, bool clicks = true);
    ~ClickPlayer();
    ClickPlayer(const ClickPlayer&) = delete;
    ClickPlayer& operator=(const ClickPlayer&) = delete;

    double origin() const { return origin_; }
    // Every stream of the current connection is heard with its time known.
    bool playing() const;
    // Host times at which sound was first heard on each connection, the first one included.
    std::vector<double> heardFrom() const;

    // The sample to be heard at host time `t`.
    float sampleAt(double t) const;

private:
    void run();

    std::vector<std::string> sinks_;
    Buffer buffer_;
    bool clicks_;
    double origin_ = 0;
    std::atomic<bool> quit_{false};
    mutable std::mutex mutex_;  // guards the fields below
    pa_mainloop* loop_ = nullptr;
    std::vector<double> heardFrom_;
    int timed_ = 0;  // streams of this connection whose time is known
    std::thread thread_;
};

// The clicks of a track as times on the recording's time line: its offset plus their positions.
struct TrackClicks {
    std::vector<double> clicks;
    // Runs of digital silence longer than 30 ms inside the sound, as [begin, end) on the same
    // time line.
    std::vector<std::pair<double, double>> silences;
    double end = 0;  // where the track ends on the time line
};
TrackClicks readClicks(const QString& m4a, double offset);

// A track's clicks on the player's grid. The track's time line is tied to the host clock by its
// clicks before `tiedUntil` (seconds of the recording), each numbered by the whole second of the
// grid nearest to `startedBefore` plus its time (a start known to well within half a second);
// `error` is how far each click lies from where the player's grid puts it.
struct OnGrid {
    std::map<long, double> at;     // click number -> time on the recording's time line
    std::map<long, double> error;  // click number -> seconds late (< 0: early)
    double tie = 0;                // host time minus time on the recording's time line
    double worst(double from = -1e9) const {
        double w = 0;
        for (const auto& [k, e] : error)
            if (at.at(k) >= from && std::fabs(e) > std::fabs(w)) w = e;
        return w;
    }
};
OnGrid onGrid(const TrackClicks& t, const ClickPlayer& player, double startedBefore, double tiedUntil);

// The largest difference between the two tracks' times of the same click in [from, to).
double apart(const OnGrid& me, const OnGrid& them, double from = -1e9, double to = 1e9);

}  // namespace zelmor::test
