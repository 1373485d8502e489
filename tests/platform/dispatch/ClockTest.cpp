#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.hpp"

namespace tw::platform::dispatch {
namespace {

using namespace std::chrono_literals;

// Timers scheduled out of order on the real clock: one far off, then an earlier one, then one in
// between. The clock's thread sleeps towards the earliest deadline it knows, so a new earliest
// one must reach it at once, while a later one must not hold anything back.
TEST(SystemClockTest, ANewEarliestTimerFiresInTimeAndLaterOnesKeepTheirOrder) {
    auto clock = defaultClock();
    std::mutex mutex;
    std::condition_variable fired;
    std::vector<std::string> order;
    auto note = [&](std::string name) {
        return [&, name](Clock::Hold) {
            std::lock_guard lock(mutex);
            order.push_back(name);
            fired.notify_all();
        };
    };
    const auto start = clock->now();
    const auto farOff = clock->schedule(start + 10s, note("far off"));
    std::this_thread::sleep_for(20ms);  // the thread is asleep towards the far-off one
    clock->schedule(start + 60ms, note("soon"));
    clock->schedule(start + 100ms, note("a little later"));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(fired.wait_for(lock, 5s, [&] { return order.size() == 2; }))
            << "the earlier timers waited for the one scheduled first";
        EXPECT_EQ(order, (std::vector<std::string>{"soon", "a little later"}));
    }
    clock->cancel(farOff);
}

}  // namespace
}  // namespace tw::platform::dispatch
