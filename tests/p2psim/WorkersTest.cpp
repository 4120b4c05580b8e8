// The servers' thread keeper: bodies handed to threads kept from earlier ones run once each, and
// stopping ends the threads that wait for another body.

#include <p2psim/Workers.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace p2psim;

namespace {

TEST(Workers, ReusedThreadsRunEveryBodyOnceAndStopEndsTheWaitingOnes)
{
    constexpr int kBodies = 40;
    std::mutex mutex;
    std::condition_variable changed;
    int ran = 0;
    Workers workers;
    // One after the other, so that most find a thread waiting; then a few at once, so that the
    // waiting ones are all taken and new ones are started beside them.
    for (int i = 0; i < kBodies; ++i) {
        ASSERT_TRUE(workers.spawnReusing([&] {
            std::lock_guard<std::mutex> lock(mutex);
            ++ran;
            changed.notify_all();
        }));
        if (i < kBodies / 2) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return ran == i + 1; });
        }
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return ran == kBodies; });
    }
    workers.stop();  // joins every thread, the waiting ones included
    EXPECT_EQ(ran, kBodies);
    EXPECT_FALSE(workers.spawnReusing([&] { ++ran; }));
    EXPECT_EQ(ran, kBodies);
}

}  // namespace
