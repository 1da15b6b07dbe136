/*
 * Checks that a serial queue runs its jobs one by one on a single named thread, lets later jobs go
 * ahead of a delayed one, and hands an exception thrown in a sync job to the waiting caller.
 */
#include "SerialQueue.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdexcept>
#include <vector>

using zelmor::SerialQueue;
using zelmor::test::waitUntil;

namespace {

TEST(SerialQueue, RunsJobsInOrderOnItsNamedThreadAndPassesErrorsBack) {
    SerialQueue queue("zelmor.mic");
    std::vector<int> order;
    queue.asyncAfter(0.05, [&] { order.push_back(3); });
    queue.async([&] { order.push_back(1); });
    queue.async([&] { order.push_back(2); });
    // Linux allows a thread name of 15 characters and its terminating zero.
    char name[16] = {0};
    queue.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    EXPECT_STREQ(name, "zelmor.mic");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    // The queue's thread writes `order`: it is read there too, until the delayed job has run.
    const auto jobsRun = [&] {
        size_t n = 0;
        queue.sync([&] { n = order.size(); });
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return jobsRun() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
