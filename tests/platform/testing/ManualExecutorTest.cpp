/*
 * Exercises an executor whose clock and queue move only when the test drives them, so order and
 * timing can be checked without sleeping. Posted jobs run through `runReady` or `waitForPosted`,
 * delayed ones through `advance` or `advanceToNext`.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/testing/ManualExecutor.hpp"

namespace tw::platform::async {
namespace {

TEST(ManualExecutorTest, PostedJobsRunInOrderOnlyWhenDriven) {
    ManualExecutor executor;
    std::vector<int> order;
    executor.post([&] {
        order.push_back(1);
        executor.post([&] { order.push_back(3); });  // posted while running: after what is queued
    });
    executor.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    // The count includes the job posted during the run: two were queued at the start, and three
    // ran.
    EXPECT_EQ(executor.runReady(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ManualExecutorTest, DelayedJobsRunAtTheirDueTimeInDueThenPostingOrder) {
    ManualExecutor executor;
    std::vector<std::pair<std::string, double>> ran;
    auto note = [&](std::string name) {
        return [&, name] { ran.emplace_back(name, executor.elapsed()); };
    };
    executor.postAfter(2.5, note("b"));
    executor.postAfter(1.0, note("a"));
    executor.postAfter(2.5, note("c"));
    // A zero delay still waits for the clock to be driven. This job runs at 0.0 and posts "a2" for
    // 0.0 + 1.0, which ties with "a" and runs after it.
    executor.postAfter(0.0, [&] {
        ran.emplace_back("now", executor.elapsed());
        executor.postAfter(1.0, note("a2"));  // due at 1.0 as well, posted after "a"
    });

    // Jobs see their own due time as the elapsed time, not the 2.0 being advanced to; the clock
    // reaches 2.0 only once they have run.
    executor.advance(2.0);
    EXPECT_EQ(ran,
              (std::vector<std::pair<std::string, double>>{{"now", 0.0}, {"a", 1.0}, {"a2", 1.0}}));
    EXPECT_DOUBLE_EQ(executor.elapsed(), 2.0);
    EXPECT_EQ(executor.pendingTimers(), 2u);

    // 2.0 + 0.5 lands exactly on 2.5, so a timer due at the very end of the step runs too.
    executor.advance(0.5);
    ASSERT_EQ(ran.size(), 5u);
    EXPECT_EQ(ran[3], (std::pair<std::string, double>{"b", 2.5}));
    EXPECT_EQ(ran[4], (std::pair<std::string, double>{"c", 2.5}));
    EXPECT_EQ(executor.pendingTimers(), 0u);
}

TEST(ManualExecutorTest, CancelledTimersNeverRunAndAreNotPending) {
    ManualExecutor executor;
    int ran = 0;
    auto first = executor.postAfter(1.0, [&] { ran += 1; });
    auto second = executor.postAfter(3.0, [&] { ran += 10; });
    first.cancel();
    EXPECT_TRUE(first.isCancelled());
    EXPECT_EQ(executor.pendingTimers(), 1u);
    EXPECT_DOUBLE_EQ(*executor.secondsToNextTimer(), 3.0);

    // Jumps straight to 3.0, past the cancelled timer at 1.0; `ran` being 10 and not 11 proves
    // that one was skipped.
    EXPECT_DOUBLE_EQ(*executor.advanceToNext(), 3.0);
    EXPECT_EQ(ran, 10);
    EXPECT_FALSE(executor.advanceToNext().has_value());
    second.cancel();  // after it ran: harmless
}

TEST(ManualExecutorTest, JobsPostedFromAnotherThreadRunOnTheDrivingThread) {
    ManualExecutor executor;
    std::thread::id ranOn;
    std::thread poster([&] { executor.post([&] { ranOn = std::this_thread::get_id(); }); });
    // The wait also runs the job on the calling thread: `ranOn` is set without any further
    // driving.
    EXPECT_TRUE(executor.waitForPosted(std::chrono::seconds(10)));
    poster.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // The job was consumed above, so a zero timeout finds nothing and returns at once.
    EXPECT_FALSE(executor.waitForPosted(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace tw::platform::async
