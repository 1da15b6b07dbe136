/*
 * Runs jobs one at a time on a thread of its own, in order of their due times. Callers insert into
 * a sorted list under mutex_ and wake the thread, which takes from the front. The mutex is free
 * while a job runs, so a job may queue others. Destruction waits for the job under way and drops
 * those not yet begun.
 */
#include "SerialQueue.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <pthread.h>

namespace zelmor {

namespace {

// Due times are on the monotonic clock, so that a change of the wall clock moves no job.
double monotonicNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    // Started in the body, when the members that run uses are constructed.
    thread_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialQueue::async(std::function<void()> job) { asyncAfter(0, std::move(job)); }

void SerialQueue::asyncAfter(double seconds, std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        Job j{monotonicNow() + seconds, seq_++, std::move(job)};
        // Keep the list ordered by due time, equal times in the order they came.
        auto at = std::upper_bound(jobs_.begin(), jobs_.end(), j, [](const Job& a, const Job& b) {
            return a.due < b.due || (a.due == b.due && a.seq < b.seq);
        });
        jobs_.insert(at, std::move(j));
    }
    cv_.notify_all();
}

void SerialQueue::sync(const std::function<void()>& job) {
    // On the queue's own thread a wait would never end, since the job could only run after the
    // caller.
    if (isCurrent()) {
        job();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    std::exception_ptr error;
    async([&] {
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        // Notifying under the lock keeps the waiter from returning, and destroying doneCv on its
        // stack, before the notification is over.
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

void SerialQueue::run() {
    // Linux takes thread names of at most 15 bytes and the closing null; a longer one would be
    // refused.
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        if (quit_) return;
        if (jobs_.empty()) {
            cv_.wait(lock);
            continue;
        }
        const double wait = jobs_.front().due - monotonicNow();
        if (wait > 0) {
            // The wait may end early, for a nearer job, for quitting or for nothing, so the loop
            // checks everything again.
            cv_.wait_for(lock, std::chrono::duration<double>(wait));
            continue;
        }
        // Moved out and removed before unlocking, because others may change the list while the job
        // runs.
        auto fn = std::move(jobs_.front().fn);
        jobs_.pop_front();
        lock.unlock();
        fn();
        lock.lock();
    }
}

}  // namespace zelmor
