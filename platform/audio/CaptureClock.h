#pragma once

#include <optional>
#include <vector>

namespace zelmor::audio {

// Host-clock times for the buffers of one capture stream. A buffer's time is its anchor plus the
// frames counted since, so the buffers of a continuous stream follow each other exactly, also
// across a move to another device that goes on at once. A device that hands on its sound in long
// blocks (an output that only players with long buffers use, as its monitor) leaves a moved
// stream waiting for its next block: a buffer of the first second after a move that comes in
// well after the count's time starts a new count there, so that the wait is a hole on the host
// clock instead of time taken from all that follows. The anchor is taken from the first
// buffer, and again from the first one after the stream reported a break (resumed after a
// suspend): the time its last frame came in minus its length, the latest it can have begun. No
// stamp is ever later than that bound for its own buffer. A buffer a little ahead of it came in
// early and pulls the stamps back; one far ahead holds more sound than real time had room for
// (a stream moved to an idle device's monitor gets that device's silence ahead of time), and its
// leading frames beyond the bound are dropped. The server's latency figures take no part: they
// jump and wander with every change of device and buffer size.
//
// A device whose clock runs apart from the host's (two clocks never tick alike) is followed from
// the frames counted against the host time elapsed: the earliest arrival of each few seconds,
// fitted over a long window, gives the rate. An exact clock stays where it is. What a reader that
// stood still reads afterwards (its backlog, all of it late) says nothing of the rate: its arrivals
// are left out until they come in as before the stall, or a quarter of the window after the
// reading went on (by then it is the stream's latency that changed). That is host time: a backlog
// holds up to the server's whole buffer of sound (43 s of mono), read within moments.
class CaptureClock {
public:
    static constexpr double block = 5.0;      // seconds whose earliest arrival is kept
    static constexpr double window = 120.0;   // seconds of blocks that the rate is fitted over
    static constexpr double settle = 30.0;    // seconds of blocks before the rate is followed at all
    static constexpr double maxDrift = 1e-3;  // far beyond any real device
    // How far ahead of its bound a buffer may be and still count as early, as the writer's own
    // tolerance for holes; after the stream's first second only.
    static constexpr double early = 0.05;

    explicit CaptureClock(int rate = 48000) : rate_(rate) {}

    struct Stamp {
        double time;  // of the first frame kept
        int drop;     // leading frames that real time has no room for
    };
    // Places a buffer of `frames` frames read at `now`.
    Stamp stamp(double now, int frames);
    // The stream reported this many frames as lost: the next buffer begins that much later.
    void skip(long long frames) { counted_ += frames; }
    // The stream stopped and goes on (a device resumed): the next buffer is anchored anew.
    void restart() { anchor_.reset(); }
    // The stream was moved to another device: for a second of its sound a late buffer is
    // anchored anew.
    void moved() { checkFrom_ = counted_; }
    // The reader stood still for a while: what it reads next is a backlog.
    void behind();
    // Where the count puts the frame `ahead` frames after the next one; none before the first buffer.
    std::optional<double> timeOf(long long ahead) const;

private:
    struct Point {
        double x;     // device seconds since the anchor
        double late;  // host seconds elapsed minus x
    };
    void fit();

    int rate_;
    std::optional<double> anchor_;
    long long counted_ = 0;  // frames since the anchor
    double correction_ = 0;  // drift followed since the anchor
    double pulled_ = 0;      // how far buffers that came in early pulled the stamps back
    double rateError_ = 0;   // host seconds per device second, minus one
    bool followed_ = false;  // the rate has been measured
    std::vector<Point> points_;
    std::optional<Point> earliest_;  // of the block being gathered
    double blockFrom_ = 0;
    std::optional<long long> checkFrom_;  // counted_ at the last move, while its second lasts
    struct CatchUp {
        double late;  // of the earliest arrivals before the stall
        std::optional<double> readFrom;  // host time of the first buffer read after the stall
    };
    std::optional<CatchUp> catchUp_;  // while a backlog is read
};

}  // namespace zelmor::audio
