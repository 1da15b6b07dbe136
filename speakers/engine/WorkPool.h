#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace zelmor::diarization {

// A fixed set of threads shared by every diarization in the process. Calls running at the same
// time take items in turn, so a short quick check and a long chunk both keep moving: neither
// waits for the other's whole batch.
class WorkPool {
public:
    explicit WorkPool(unsigned threads);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // The process's pool: up to four threads.
    static WorkPool& shared();
    unsigned threads() const { return unsigned(workers_.size()); }

    // Runs job(0) … job(count - 1) on the pool and waits for all; rethrows the first failure.
    // Must not be called from one of the pool's own threads.
    void run(std::size_t count, const std::function<void(std::size_t)>& job);

    // Runs `job` once on each of the pool's threads, between their items, and waits for all: for
    // what each thread keeps from one item to the next. Not from one of the pool's own threads.
    void onEachThread(const std::function<void()>& job);

private:
    struct Batch {
        const std::function<void(std::size_t)>* job;
        std::size_t count;
        std::size_t next = 0;
        std::size_t done = 0;
        std::exception_ptr error;
    };
    void work(std::size_t index);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::list<Batch*> batches_;  // round-robin order
    bool stopping_ = false;
    std::mutex eachLock_;  // one onEachThread at a time
    const std::function<void()>* each_ = nullptr;
    unsigned eachRound_ = 0;
    std::vector<unsigned> eachDone_;  // the round each thread has run, by thread
    std::size_t eachLeft_ = 0;
    std::vector<std::thread> workers_;
};

}  // namespace zelmor::diarization
