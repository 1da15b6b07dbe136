#pragma once

#include <QStringList>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_time_event;
struct pa_proplist;
struct pa_mainloop_api;
struct pa_client_info;
struct pa_sink_input_info;
struct pa_source_output_info;
struct pa_source_info;
struct timeval;

namespace zelmor::audio {

// One program connected to the sound server, as its streams show it.
struct AudioProcess {
    // From its client's and its streams' property lists, in this order and without repeats: the
    // sandbox portal's application id, the application id, the executable's name.
    QStringList ids;
    bool input = false;   // records from a real source (not a monitor) and is not corked
    bool output = false;  // plays a stream that is not corked
    bool own = false;     // this very process
    long pid = 0;         // 0 where the server does not know it

    bool operator==(const AudioProcess&) const = default;
};

// The programs that use the sound server, kept up to date by one persistent connection that
// follows the server's client, stream and source events on its own thread. A snapshot is copied
// under a lock, so reading it never waits for the server; it is empty while the server is away,
// and the connection is made again when the server comes back.
class PulseProcessWatch {
public:
    // `server`: the server to use, empty for the one the environment names.
    explicit PulseProcessWatch(std::string server = {});
    ~PulseProcessWatch();
    PulseProcessWatch(const PulseProcessWatch&) = delete;
    PulseProcessWatch& operator=(const PulseProcessWatch&) = delete;

    // The process-wide watch of the default server, started on first use.
    static PulseProcessWatch& shared();

    // One entry per process (per client where the server knows no process id), in the order
    // the clients connected. Any thread.
    std::vector<AudioProcess> snapshot() const;
    // The server answered and the first full listing has arrived.
    bool connected() const;

private:
    struct Client {
        QStringList ids;
        std::optional<long> pid;
    };
    struct Stream {
        uint32_t client = 0;
        uint32_t source = 0;  // record streams only
        bool corked = false;
        QStringList ids;
    };

    // A reply of the server about one item: kept by `Keep`; a listing's end counts down.
    template <typename Info, void (PulseProcessWatch::*Keep)(const Info&), bool Listing>
    static void reply(pa_context*, const Info* info, int eol, void* self);
    void keepClient(const pa_client_info& info);
    void keepPlaying(const pa_sink_input_info& info);
    void keepRecording(const pa_source_output_info& info);
    void keepSource(const pa_source_info& info);
    static void contextState(pa_context* c, void* self);
    static void serverEvent(pa_context* c, int type, uint32_t index, void* self);
    static void retry(pa_mainloop_api* api, pa_time_event* e, const timeval* tv, void* self);
    void connect();
    void dropContext();
    void scheduleRetry();
    void listAll();
    void listed();
    void publish();
    static QStringList idsOf(const pa_proplist* props);

    std::string server_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* retry_ = nullptr;
    bool stopping_ = false;
    int pendingLists_ = 0;  // the first full listing: replies still to come

    // Touched on the loop's thread only.
    std::map<uint32_t, Client> clients_;
    std::map<uint32_t, Stream> playing_;    // sink inputs
    std::map<uint32_t, Stream> recording_;  // source outputs
    std::set<uint32_t> monitors_;           // sources that are monitors of a sink

    mutable std::mutex mutex_;
    std::vector<AudioProcess> snapshot_;
    bool connected_ = false;
};

}  // namespace zelmor::audio
