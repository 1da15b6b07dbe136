/*
 * Worker threads take single items from a queue of batches that belong to callers blocked in
 * run(). The queue, the counters and the rounds are guarded by mutex_, which a worker releases
 * while it runs a job. wake_ tells workers of new work or of stopping, and finished_ tells callers
 * that a count is complete.
 */
#include "WorkPool.h"

#include <algorithm>

namespace zelmor::diarization {

// Zero threads still gives one worker.
WorkPool::WorkPool(unsigned threads) : eachDone_(std::max(1u, threads), 0) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) workers_.emplace_back([this, i] { work(i); });
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

WorkPool& WorkPool::shared() {
    static WorkPool pool(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    return pool;
}

void WorkPool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
    if (count == 0) return;
    // The queue holds a pointer to this local, which stays valid because run() waits until done
    // reaches count.
    Batch batch{&job, count};
    std::unique_lock lock(mutex_);
    batches_.push_back(&batch);
    wake_.notify_all();
    finished_.wait(lock, [&] { return batch.done == batch.count; });
    if (batch.error) std::rethrow_exception(batch.error);
}

void WorkPool::onEachThread(const std::function<void()>& job) {
    std::lock_guard one(eachLock_);
    std::unique_lock lock(mutex_);
    each_ = &job;
    ++eachRound_;
    eachLeft_ = workers_.size();
    wake_.notify_all();
    finished_.wait(lock, [&] { return eachLeft_ == 0; });
    each_ = nullptr;
}

void WorkPool::work(std::size_t index) {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || !batches_.empty() || eachDone_[index] != eachRound_; });
        if (stopping_) return;
        // A new round goes before queued items; the recorded round keeps a thread from running the
        // same job twice.
        if (eachDone_[index] != eachRound_) {
            eachDone_[index] = eachRound_;
            const std::function<void()>* job = each_;
            lock.unlock();
            (*job)();
            lock.lock();
            if (--eachLeft_ == 0) finished_.notify_all();
            continue;
        }
        // Take the front batch's next item and move the batch to the back: turns go round.
        Batch* batch = batches_.front();
        batches_.pop_front();
        const std::size_t item = batch->next++;
        // A batch of 3 returns to the queue after items 0 and 1 and leaves it with item 2.
        if (batch->next < batch->count) batches_.push_back(batch);
        // After a failure the remaining items are counted but not run, so done still reaches count
        // and the caller wakes.
        const bool skip = bool(batch->error);
        lock.unlock();
        std::exception_ptr error;
        if (!skip) {
            try {
                (*batch->job)(item);
            } catch (...) {
                error = std::current_exception();
            }
        }
        lock.lock();
        if (error && !batch->error) batch->error = error;
        if (++batch->done == batch->count) finished_.notify_all();
    }
}

}  // namespace zelmor::diarization
