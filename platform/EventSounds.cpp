#include "EventSounds.h"

#include "Paths.h"

#include <canberra.h>

#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace zelmor::sounds {

namespace {

constexpr double tailSeconds = 1.0, longestSeconds = 10.0;
constexpr size_t maxWaiting = 1;

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Span {
    uint32_t id = 0;
    double from = 0;
    double until = 0;
};

// Made once and never destroyed: the player thread may still be inside the sound library, held
// by a hung server, when the process ends.
struct Player {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> waiting;
    std::vector<Span> spans;
    uint32_t lastId = 0;
    bool running = false;

    void ended(uint32_t id) {
        std::lock_guard lock(mutex);
        const double t = now();
        for (Span& s : spans)
            if (s.id == id) s.until = std::min(s.until, t + tailSeconds);
    }

    void loop() {
        pthread_setname_np(pthread_self(), "zelmor.sounds");
        ca_context* context = nullptr;
        for (;;) {
            std::string event;
            uint32_t id = 0;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return !waiting.empty(); });
                event = std::move(waiting.front());
                waiting.pop_front();
                id = ++lastId;
                // Spans long over are of no use to anyone.
                const double t = now();
                std::erase_if(spans, [&](const Span& s) { return s.until < t - 60; });
                spans.push_back(Span{id, t, t + longestSeconds});
            }
            // Made on first use and kept: opening it connects to the sound server once.
            if (!context && ca_context_create(&context) == CA_SUCCESS)
                ca_context_change_props(context, CA_PROP_APPLICATION_ID, paths::appId, CA_PROP_APPLICATION_NAME, "Zelmor",
                                        nullptr);
            bool playing = false;
            if (context) {
                ca_proplist* props = nullptr;
                if (ca_proplist_create(&props) == CA_SUCCESS) {
                    ca_proplist_sets(props, CA_PROP_EVENT_ID, event.c_str());
                    playing = ca_context_play_full(context, id, props, &Player::finished, this) == CA_SUCCESS;
                    ca_proplist_destroy(props);
                }
            }
            if (!playing) ended(id);
        }
    }

    static void finished(ca_context*, uint32_t id, int, void* self) { static_cast<Player*>(self)->ended(id); }
};

Player& player() {
    static Player* made = new Player;
    return *made;
}

}  // namespace

void play(const char* eventId) {
    Player& p = player();
    std::lock_guard lock(p.mutex);
    if (!p.running) {
        std::thread([&p] { p.loop(); }).detach();
        p.running = true;
    }
    // A sound that waits behind a hung server is out of date by the time it could play.
    while (p.waiting.size() >= maxWaiting) p.waiting.pop_front();
    p.waiting.emplace_back(eventId);
    p.wake.notify_one();
}

bool sounding(double hostTime) {
    Player& p = player();
    std::lock_guard lock(p.mutex);
    for (const Span& s : p.spans)
        if (hostTime >= s.from && hostTime <= s.until) return true;
    return false;
}

}  // namespace zelmor::sounds
