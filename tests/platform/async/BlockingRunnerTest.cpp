/*
 * Checks that blocking work runs away from the executor's thread and that its result or exception
 * comes back to the waiting task there. ThreadRunner is tested with real threads: how it reuses
 * them, adds more, lets idle ones end and waits for running jobs when destroyed. ManualRunner is
 * tested as the version in which the test decides when a job runs. Conditions that depend on other
 * threads are polled with a time limit, so a fault there shows up as a failed check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/async/BlockingRunner.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/testing/ManualRunner.hpp"

namespace tw::platform::async {
namespace {

struct Outcome {
    std::string value;
    std::string error;
    std::thread::id resumedOn;
};

// The runner and the outcome are held by reference and must outlive the task.
Task<void> await(BlockingRunner& runner, bool fail, Outcome& out) {
    try {
        // What the job throws on its own thread is thrown again here, at the co_await, so an
        // ordinary catch sees it.
        out.value = co_await runBlocking(runner, [fail] {
            if (fail) throw std::runtime_error("The walk failed.");
            return std::string("done");
        });
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    // Placed after the try block so that the thread is recorded on success and on failure alike.
    out.resumedOn = std::this_thread::get_id();
}

TEST(BlockingRunnerTest, WorkRunsElsewhereAndTheTaskResumesOnItsExecutor) {
    for (bool fail : {false, true}) {
        ManualExecutor executor;
        ThreadRunner runner;
        Outcome out;
        auto handle = spawn(executor, await(runner, fail, out));
        executor.runReady();
        // At most 200 waits of 50 ms, about ten seconds; the loop ends as soon as the task is
        // done.
        for (int i = 0; i < 200 && !handle.isDone(); ++i) {
            executor.waitForPosted(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(handle.isDone());
        EXPECT_EQ(out.resumedOn, std::this_thread::get_id());
        EXPECT_EQ(out.value, fail ? "" : "done");
        EXPECT_EQ(out.error, fail ? "The walk failed." : "");
    }
}

TEST(BlockingRunnerTest, AThreadRunnerEndsOnlyAfterItsRunningJobsHaveFinished) {
    std::atomic<int> finished = 0;
    {
        // The inner scope destroys the runner while its jobs still sleep, so the count of 3 below
        // holds only if the destructor waits for them.
        ThreadRunner runner;
        for (int i = 0; i < 3; ++i) {
            runner.run([&finished] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ++finished;
            });
        }
        EXPECT_EQ(runner.running(), 3u);
    }
    EXPECT_EQ(finished, 3) << "a job was still running when its runner was gone";
}

// Polls until `done` holds; false after about ten seconds.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(BlockingRunnerTest, JobsOneAfterAnotherShareAThreadAndBusyThreadsHoldNoJobBack) {
    ThreadRunner runner;
    std::mutex mutex;
    std::set<std::thread::id> seen;
    for (int i = 0; i < 5; ++i) {
        runner.run([&] {
            std::lock_guard lock(mutex);
            seen.insert(std::this_thread::get_id());
        });
        // Wait until the job has ended before giving the next one, or the runner would rightly
        // start a second thread.
        ASSERT_TRUE(eventually([&] { return runner.running() == 0; }));
    }
    EXPECT_EQ(seen.size(), 1u) << "each job started a thread of its own";
    EXPECT_EQ(runner.threads(), 1u);

    // Two jobs that can only end together: had the second waited for the first one's thread,
    // neither would end.
    std::atomic<int> arrived = 0;
    for (int i = 0; i < 2; ++i) {
        runner.run([&arrived] {
            ++arrived;
            eventually([&] { return arrived == 2; });
        });
    }
    ASSERT_TRUE(eventually([&] { return runner.running() == 0; }));
    EXPECT_EQ(arrived, 2);
    EXPECT_EQ(runner.threads(), 2u);
}

TEST(BlockingRunnerTest, AThreadWithNothingToDoEndsAndTheNextJobStartsAnother) {
    ThreadRunner runner(std::chrono::milliseconds(100));
    std::atomic<int> done = 0;
    // Two at once leave two threads; one job at a time, coming more often than a thread may wait,
    // keeps one of them and lets the other end.
    for (int i = 0; i < 2; ++i) {
        runner.run([&done] {
            ++done;
            eventually([&] { return done >= 2; });
        });
    }
    ASSERT_TRUE(eventually([&] { return runner.running() == 0; }));
    EXPECT_EQ(runner.threads(), 2u);
    // A job comes about every 20 ms, well within the 100 ms a thread may wait, so the thread that
    // takes the jobs stays while the other runs out of time.
    ASSERT_TRUE(eventually([&] {
        runner.run([&done] { ++done; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return runner.threads() == 1;
    }));

    ASSERT_TRUE(eventually([&] { return runner.threads() == 0; }));
    // With no thread left no job can still be counting, so this value is stable.
    const int before = done;
    runner.run([&done] { ++done; });
    ASSERT_TRUE(eventually([&] { return done == before + 1; }));
}

TEST(BlockingRunnerTest, ManualRunnerHoldsTheResultBackUntilTheTestRunsIt) {
    ManualExecutor executor;
    ManualRunner runner;
    Outcome out;
    auto handle = spawn(executor, await(runner, false, out));
    // The task starts, hands its job to the runner and suspends; nothing has run the job yet.
    executor.runReady();
    EXPECT_EQ(runner.pending(), 1u);
    EXPECT_FALSE(handle.isDone());
    EXPECT_TRUE(runner.runNext());
    EXPECT_FALSE(handle.isDone());  // resumes on the executor, not inside the job
    executor.runReady();
    EXPECT_TRUE(handle.isDone());
    EXPECT_FALSE(runner.runNext());
}

}  // namespace
}  // namespace tw::platform::async
