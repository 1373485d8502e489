/*
 * Tests a timer that runs its handler on a queue, once or repeatedly. Most tests use a clock
 * advanced by hand: they set the handler, schedule, resume, advance, and then read the firings
 * through a sync on the queue, so the handler and the test never touch them at once. A table of
 * schedules checks the exact firing times, the fixture tests cover suspending, cancelling, dropped
 * handles and scheduling again, and the last test repeats on the system clock.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/dispatch/TimerSource.hpp"
#include "platform/testing/ManualClock.hpp"

namespace tw::platform::dispatch {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// Each step advances the clock and then expects the firings so far, each at its own time (offsets
// from when the timer was scheduled).
struct Step {
    Ms advance;
    std::vector<Ms> firedAt;
};
struct TimerCase {
    std::string name;
    Ms first;
    // Zero means a single firing and no repeat.
    Ms interval;
    std::vector<Step> steps;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the object's bytes.
void PrintTo(const TimerCase& c, std::ostream* os) {
    *os << c.name;
}

class TimerScheduleTest : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TimerScheduleTest, FiresAtItsFirstTimeAndThenEveryInterval) {
    const auto& c = GetParam();
    auto clock = std::make_shared<ManualClock>();
    Queue queue("test.timer", clock);
    auto start = clock->now();
    std::vector<Ms> fired;  // touched on the queue
    TimerSource timer(queue);
    // Each firing notes the clock's time at that moment, so one long step must still show every
    // firing at its own time.
    timer.setEventHandler(
        [&] { fired.push_back(std::chrono::duration_cast<Ms>(clock->now() - start)); });
    timer.schedule(Clock::Duration(c.first), Clock::Duration(c.interval));
    timer.resume();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        clock->advance(c.steps[i].advance);
        // The list is copied on the queue, behind any firing already submitted, so the comparison
        // works on a copy that no longer changes.
        EXPECT_EQ(queue.sync([&] { return fired; }), c.steps[i].firedAt) << "after step " << i;
    }
}

// The last watchdog step goes from 30000 ms to 61000 ms and so crosses 45000 and 60000; the
// remaining 1000 ms fires nothing. A step that ends exactly on a due time counts as reaching it:
// 100 + 999 + 2001 = 3100. Even an advance by 0 ms fires what is already due.
INSTANTIATE_TEST_SUITE_P(Schedules, TimerScheduleTest,
                         ::testing::Values(
                             // The helper's watchdog: first after 15 s, then every 15 s.
                             TimerCase{.name = "watchdog",
                                       .first = 15000ms,
                                       .interval = 15000ms,
                                       .steps = {{14999ms, {}},
                                                 {1ms, {15000ms}},
                                                 {14999ms, {15000ms}},
                                                 {1ms, {15000ms, 30000ms}},
                                                 {31000ms, {15000ms, 30000ms, 45000ms, 60000ms}}}},
                             TimerCase{.name = "first fire differs from the interval",
                                       .first = 100ms,
                                       .interval = 1000ms,
                                       .steps = {{100ms, {100ms}},
                                                 {999ms, {100ms}},
                                                 {2001ms, {100ms, 1100ms, 2100ms, 3100ms}}}},
                             TimerCase{.name = "zero interval fires once",
                                       .first = 1000ms,
                                       .interval = 0ms,
                                       .steps = {{1000ms, {1000ms}}, {60000ms, {1000ms}}}},
                             TimerCase{.name = "due at once",
                                       .first = 0ms,
                                       .interval = 500ms,
                                       .steps = {{0ms, {0ms}}, {1000ms, {0ms, 500ms, 1000ms}}}}),
                         [](const auto& info) {
                             // Test names may not contain spaces, so "due at once" becomes
                             // "due_at_once".
                             std::string n = info.param.name;
                             for (auto& ch : n) {
                                 // isalnum is undefined for negative values, which a plain char
                                 // can hold, hence the cast.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

struct TimerFixture : ::testing::Test {
    // Declared before the queue because members are initialised in this order and the queue takes
    // the clock.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Queue queue{"test.timer.control", clock};
    int fired = 0;  // touched on the queue
    // Counts as work on the queue, so firings submitted before the call are included.
    int firedSoFar() {
        return queue.sync([&] { return fired; });
    }
};

TEST_F(TimerFixture, NothingFiresBeforeResume) {
    TimerSource timer(queue);
    timer.setEventHandler([&] { ++fired; });
    timer.schedule(Clock::Duration(1s), Clock::Duration(1s));
    // Five due times pass here while the timer is still suspended.
    clock->advance(5s);
    EXPECT_EQ(firedSoFar(), 0);
    // Resuming does not make up for the time that passed while suspended.
    timer.schedule(Clock::Duration(1s), Clock::Duration(1s));
    timer.resume();
    // The clock goes from 5 s to 6 s, where the new schedule has its first firing. The count must
    // be 1, without the five missed before.
    clock->advance(1s);
    EXPECT_EQ(firedSoFar(), 1);
}

TEST_F(TimerFixture, CancelStopsFurtherFirings) {
    TimerSource timer(queue);
    timer.setEventHandler([&] { ++fired; });
    timer.schedule(Clock::Duration(1s), Clock::Duration(1s));
    timer.resume();
    // Fires at 1 s and at 2 s, which makes the 2 expected below.
    clock->advance(2s);
    timer.cancel();
    EXPECT_TRUE(timer.isCancelled());
    clock->advance(10s);
    EXPECT_EQ(firedSoFar(), 2);
    // Cancelling must also take back the wait for 3 s that the timer had left with the clock.
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(TimerFixture, DroppingTheLastHandleCancels) {
    {
        TimerSource timer(queue);
        timer.setEventHandler([&] { ++fired; });
        timer.schedule(Clock::Duration(1s), Clock::Duration(1s));
        timer.resume();
        // A second handle to the same timer. Both go at the closing brace, after the firing at 1
        // s, and the 10 s that follow add nothing.
        TimerSource copy = timer;
        clock->advance(1s);
    }
    clock->advance(10s);
    EXPECT_EQ(firedSoFar(), 1);
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(TimerFixture, SchedulingAgainReplacesTheOldSchedule) {
    TimerSource timer(queue);
    timer.setEventHandler([&] { ++fired; });
    timer.schedule(Clock::Duration(1s), Clock::Duration(1s));
    timer.resume();
    // The clock has not moved yet, so the old first firing at 1 s is still due. If it survived,
    // the 9 s below would show it.
    timer.schedule(Clock::Duration(10s), Clock::Duration(10s));
    clock->advance(9s);
    EXPECT_EQ(firedSoFar(), 0);
    clock->advance(1s);
    EXPECT_EQ(firedSoFar(), 1);
    // The single wait left is the repeat at 20 s; a leftover of the old schedule would make it
    // two.
    EXPECT_EQ(clock->pendingCount(), 1u);
}

TEST(TimerSystemClockTest, RepeatsOnTheRealClock) {
    Queue queue("test.timer.system", systemClock());
    std::mutex m;
    std::condition_variable cv;
    int fired = 0;
    TimerSource timer(queue);
    timer.setEventHandler([&] {
        std::lock_guard lock(m);
        ++fired;
        cv.notify_all();
    });
    timer.schedule(Clock::Duration(1ms), Clock::Duration(2ms));
    timer.resume();
    std::unique_lock lock(m);
    // The third firing is due about 5 ms after scheduling (1, 3, 5). The test is for at least 3,
    // since more may come before this thread wakes.
    EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return fired >= 3; }));
    timer.cancel();
}

}  // namespace
}  // namespace tw::platform::dispatch
