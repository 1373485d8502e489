#include <gtest/gtest.h>

#include <QThread>
#include <chrono>
#include <string>
#include <vector>

#include "platform/qt/QtTimerClock.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::platform::qt {
namespace {

using namespace std::chrono_literals;

// Timers on this machine's time that fire on the event loop's own thread, in deadline order; a
// cancelled one never fires, nor one left when the clock goes.
TEST(QtTimerClockTest, FiresOnTheLoopsThreadInDeadlineOrderUnlessCancelled) {
    testing::qtApplication();
    std::vector<std::string> fired;
    bool onLoopThread = true;
    auto record = [&](std::string name) {
        return [&, name](dispatch::Clock::Hold) {
            fired.push_back(name);
            onLoopThread = onLoopThread && QThread::currentThread() == qApp->thread();
        };
    };
    {
        auto clock = std::make_shared<QtTimerClock>();
        const auto start = clock->now();
        clock->schedule(start + 60ms, record("late"));
        const auto cancelled = clock->schedule(start + 10ms, record("cancelled"));
        clock->schedule(start + 20ms, record("early"));
        clock->schedule(start + 10s, record("left"));
        clock->cancel(cancelled);
        ASSERT_TRUE(testing::processEventsUntil([&] { return fired.size() == 2; }));
    }
    testing::processEventsUntil([] { return false; }, 100);
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "late"}));
    EXPECT_TRUE(onLoopThread);
}

}  // namespace
}  // namespace tw::platform::qt
