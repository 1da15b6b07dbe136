#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zelmor {

// A serial executor: one thread that runs queued jobs one at a time, in order of their due time.
// The thread carries the label as its name (cut to the 15 bytes Linux allows).
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();  // drops jobs not yet due, waits for the running one
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    void async(std::function<void()> job);
    void asyncAfter(double seconds, std::function<void()> job);
    // Runs the job on the queue and waits for it; its exception is rethrown here. Called on the
    // queue's own thread, it runs the job in place.
    void sync(const std::function<void()>& job);
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    struct Job {
        double due;
        unsigned long long seq;
        std::function<void()> fn;
    };
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    unsigned long long seq_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace zelmor
