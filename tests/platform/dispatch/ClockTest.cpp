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

// Timeouts are mostly cancelled before they are due, and the clock's thread is not woken for a
// cancel: it wakes when the cancelled one would have been due, finds nothing, and sleeps on
// towards what is left. Nothing scheduled meanwhile, earlier or later, may be lost by that.
TEST(SystemClockTest, TimersAroundACancelledEarliestOneAllFireInOrder) {
    auto clock = systemClock();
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
    const auto timeout = clock->schedule(start + 120ms, note("cancelled"));
    std::this_thread::sleep_for(10ms);  // the thread is asleep towards the timeout
    clock->cancel(timeout);
    clock->schedule(start + 200ms, note("after the cancelled one"));
    clock->schedule(start + 60ms, note("before the cancelled one"));
    clock->schedule(start + 250ms, note("last"));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(fired.wait_for(lock, 5s, [&] { return order.size() == 3; })) << order.size();
    EXPECT_EQ(order, (std::vector<std::string>{"before the cancelled one",
                                               "after the cancelled one", "last"}));
    EXPECT_FALSE(fired.wait_for(lock, 200ms, [&] { return order.size() > 3; }))
        << "the cancelled timer fired";
}

}  // namespace
}  // namespace tw::platform::dispatch
