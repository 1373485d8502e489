#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/Completion.hpp"
#include "platform/async/Task.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/qt/QtExecutor.hpp"
#include "platform/testing/ManualClock.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::platform::qt {
namespace {

TEST(QtExecutorTest, PostsAndTimersRunOnTheEventLoopInOrderAndCancelledTimersDoNot) {
    testing::qtApplication();
    QtExecutor executor;
    std::vector<std::string> order;
    executor.post([&] { order.push_back("post 1"); });
    auto cancelled = executor.postAfter(0.01, [&] { order.push_back("cancelled"); });
    executor.postAfter(0.03, [&] { order.push_back("timer 30 ms"); });
    executor.postAfter(0.0, [&] { order.push_back("timer 0 ms"); });
    executor.post([&] { order.push_back("post 2"); });
    cancelled.cancel();
    EXPECT_TRUE(order.empty()) << "nothing runs inside post";

    ASSERT_TRUE(testing::runUntil([&] { return order.size() >= 4; }));
    EXPECT_EQ(order, (std::vector<std::string>{"post 1", "post 2", "timer 0 ms", "timer 30 ms"}));
}

async::Task<void> sleepThenAwait(async::Completion<int> reply, std::thread::id& resumedOn,
                                 int& value, bool& finished) {
    co_await async::sleepFor(0.01);
    value = co_await reply;
    resumedOn = std::this_thread::get_id();
    finished = true;
}

TEST(QtExecutorTest, ATaskSleepsAndResumesOnTheMainThreadWhenAnotherThreadReplies) {
    testing::qtApplication();
    QtExecutor executor;
    async::Completion<int> reply;
    std::thread::id resumedOn;
    int value = 0;
    bool finished = false;
    async::spawn(executor, sleepThenAwait(reply, resumedOn, value, finished));

    // A replier that lives on its own thread and posts a delayed job from there as well.
    bool timerFromThreadRan = false;
    std::thread replier([&executor, reply, &timerFromThreadRan]() mutable {
        executor.postAfter(0.0, [&timerFromThreadRan] { timerFromThreadRan = true; });
        reply.resolve(41);
    });
    replier.join();

    ASSERT_TRUE(testing::runUntil([&] { return finished && timerFromThreadRan; }));
    EXPECT_EQ(value, 41);
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

// A clock with a calendar of its own, as a simulated Mac's: virtual time from a manual clock and
// the date that goes with it.
class CalendarClock final : public dispatch::Clock {
  public:
    TimePoint now() const override { return manual->now(); }
    Date date() const override { return Date(std::chrono::hours(24 * 365 * 40)) + (now() - start); }
    std::uint64_t schedule(TimePoint deadline, std::function<void(Hold)> fire) override {
        return manual->schedule(deadline, std::move(fire));
    }
    void cancel(std::uint64_t token) override { manual->cancel(token); }

    std::shared_ptr<dispatch::ManualClock> manual = std::make_shared<dispatch::ManualClock>();
    TimePoint start = manual->now();
};

// On a simulated Mac the application's dates and waits are the Mac's, whatever its speed.
TEST(QtExecutorTest, TellsTimeAndWaitsOnItsClock) {
    testing::qtApplication();
    auto clock = std::make_shared<CalendarClock>();
    QtExecutor executor(clock);
    std::vector<std::string> order;
    executor.postAfter(90.0, [&] { order.push_back("after 90 s"); });
    executor.postAfter(30.0, [&] { order.push_back("after 30 s"); });
    auto cancelled = executor.postAfter(60.0, [&] { order.push_back("cancelled"); });
    cancelled.cancel();
    EXPECT_EQ(executor.now(), clock->date());

    EXPECT_FALSE(testing::runUntil([&] { return !order.empty(); }, 50)) << "no time has passed";
    clock->manual->advance(std::chrono::seconds(60));
    ASSERT_TRUE(testing::runUntil([&] { return order.size() == 1; }));
    clock->manual->advance(std::chrono::seconds(40));
    ASSERT_TRUE(testing::runUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"after 30 s", "after 90 s"}));
    EXPECT_EQ(executor.now(), Date(std::chrono::hours(24 * 365 * 40)) + std::chrono::seconds(100));
}

// Each helper request arms a 6 s timeout and cancels it when the reply comes: a cancelled
// timer must leave the clock (and let go of what its job holds) at once, or the loop wakes
// 6 s later for every request, to do nothing.
TEST(QtExecutorTest, ACancelledTimerLeavesTheClockWhicheverThreadCancelsIt) {
    testing::qtApplication();
    auto clock = std::make_shared<dispatch::ManualClock>();
    QtExecutor executor(clock);
    std::vector<std::string> ran;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> heldByJobs = held;

    std::vector<async::TimerHandle> timeouts;
    for (int i = 0; i < 20; ++i)
        timeouts.push_back(executor.postAfter(6.0, [&ran, held] { ran.push_back("timeout"); }));
    held.reset();
    auto kept = executor.postAfter(6.0, [&] { ran.push_back("kept"); });
    EXPECT_EQ(clock->pendingCount(), 21u);

    std::thread other([&] {
        for (std::size_t i = 0; i < timeouts.size(); i += 2) timeouts[i].cancel();
    });
    for (std::size_t i = 1; i < timeouts.size(); i += 2) timeouts[i].cancel();
    other.join();
    timeouts.front().cancel();  // a second cancel does nothing more

    EXPECT_EQ(clock->pendingCount(), 1u) << "only the timer still wanted waits on the clock";
    EXPECT_TRUE(heldByJobs.expired()) << "cancelled jobs are let go of, not kept until due";

    clock->advance(std::chrono::seconds(6));
    ASSERT_TRUE(testing::runUntil([&] { return !ran.empty(); }));
    kept.cancel();  // after it ran: nothing to take out
    EXPECT_FALSE(testing::runUntil([&] { return ran.size() > 1; }, 50));
    EXPECT_EQ(ran, (std::vector<std::string>{"kept"}));
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST(QtExecutorTest, NowIsTheWallClock) {
    QtExecutor executor;
    auto before = std::chrono::system_clock::now();
    auto now = executor.now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, std::chrono::system_clock::now());
}

}  // namespace
}  // namespace tw::platform::qt
