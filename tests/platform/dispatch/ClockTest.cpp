#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.hpp"
#include "support/ClockScenarios.hpp"

namespace tw::platform::dispatch {
namespace {

using namespace std::chrono_literals;

// Timers scheduled out of order on the real clock: one far off, then an earlier one, then one in
// between. The clock's thread sleeps towards the earliest deadline it knows, so a new earliest
// one must reach it at once, while a later one must not hold anything back.
TEST(SystemClockTest, ANewEarliestTimerFiresInTimeAndLaterOnesKeepTheirOrder) {
    auto clock = defaultClock();
    testing::TimerLog log;
    const auto start = clock->now();
    const auto farOff = clock->schedule(start + 10s, log.note("far off"));
    std::this_thread::sleep_for(20ms);  // the thread is asleep towards the far-off one
    clock->schedule(start + 60ms, log.note("soon"));
    clock->schedule(start + 100ms, log.note("a little later"));
    ASSERT_TRUE(log.waitFor(2, 5s)) << "the earlier timers waited for the one scheduled first";
    EXPECT_EQ(log.order(), (std::vector<std::string>{"soon", "a little later"}));
    clock->cancel(farOff);
}

TEST(SystemClockTest, TimersAroundACancelledEarliestOneAllFireInOrder) {
    testing::expectTimersAroundACancelledEarliestOneFireInOrder(*systemClock());
}

}  // namespace
}  // namespace tw::platform::dispatch
