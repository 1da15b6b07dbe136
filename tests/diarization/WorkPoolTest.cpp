// The diarization's shared threads: a job on each of them runs once per thread, also while
// another caller's items keep them busy.
#include "WorkPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace zelmor::diarization;

TEST(WorkPool, AJobOnEachThreadRunsOnceOnEveryThreadBetweenTheItemsOfABatch) {
    WorkPool pool(3);
    std::atomic<bool> release{false};
    std::atomic<int> items{0};
    // Every thread is held inside an item of this batch until the job on each thread was asked for.
    std::thread batch([&] {
        pool.run(6, [&](std::size_t) {
            while (!release) std::this_thread::yield();
            ++items;
        });
    });
    std::mutex m;
    std::map<std::thread::id, int> ran;
    const auto job = [&] {
        std::lock_guard lock(m);
        ++ran[std::this_thread::get_id()];
    };
    std::thread each([&] {
        pool.onEachThread(job);
        pool.onEachThread(job);
    });
    release = true;
    each.join();
    batch.join();
    EXPECT_EQ(items, 6);
    ASSERT_EQ(ran.size(), 3u);
    for (const auto& [thread, count] : ran) EXPECT_EQ(count, 2);
}
