/*
 * Checks how coroutine tasks start, sleep, fail, get cancelled and are destroyed on an executor.
 * Small coroutines at file level are spawned on a ManualExecutor, whose time moves only when a
 * test advances it, so the moments of waking can be compared exactly. Tasks write what they saw
 * into objects the test owns and passes by reference; those must outlive the task. The last tests
 * cover Completion, which lets code outside a task, also on another thread, settle what the task
 * is waiting for.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Error.hpp"
#include "platform/async/Completion.hpp"
#include "platform/async/Task.hpp"
#include "platform/log/Log.hpp"
#include "platform/testing/ManualExecutor.hpp"

namespace tw::platform::async {
namespace {

Task<int> answer(int base) {
    co_return base + 1;
}

// Each step adds one: nested(40) awaits 41, then 42, and returns "42".
Task<std::string> nested(int base) {
    int a = co_await answer(base);
    int b = co_await answer(a);
    co_return std::to_string(b);
}

// The sleep puts a real suspension between the start and the throw. The sentence is taken by value
// so that it lives in the coroutine's frame and is still there after the wait.
Task<int> failing(std::string sentence) {
    co_await sleepFor(1.0);
    throw tw::Error(sentence);
    co_return 0;
}

// The inner task is taken by value, so this frame keeps it alive while waiting for it.
Task<void> collect(std::vector<std::string>& out, Task<std::string> task) {
    out.push_back(co_await task);
}

TEST(TaskTest, ResultsFlowThroughNestedAwaitsAndStartOnlyAtTheNextTurn) {
    ManualExecutor executor;
    std::vector<std::string> out;
    auto handle = spawn(executor, collect(out, nested(40)));
    EXPECT_TRUE(out.empty()) << "a detached task never runs inside spawn";
    EXPECT_FALSE(handle.isDone());
    executor.runReady();
    EXPECT_EQ(out, std::vector<std::string>{"42"});
    EXPECT_TRUE(handle.isDone());
}

Task<void> catchInto(std::string& caught, Task<int> task) {
    try {
        co_await task;
        caught = "no error";
    } catch (const tw::Error& error) {
        caught = error.what();
    }
}

TEST(TaskTest, ExceptionsCrossSuspensionsToTheAwaiter) {
    ManualExecutor executor;
    std::string caught;
    spawn(executor, catchInto(caught, failing("The helper did not answer in time.")));
    // Runs the task as far as its sleep; the error is thrown only once the virtual second has
    // passed.
    executor.runReady();
    EXPECT_TRUE(caught.empty());
    executor.advance(1.0);
    EXPECT_EQ(caught, "The helper did not answer in time.");
}

Task<void> throwsOut() {
    co_await sleepFor(0.5);
    throw std::runtime_error("boom");
}

TEST(TaskTest, AnErrorEscapingADetachedTaskEndsOnlyThatTaskAndIsLogged) {
    log::setConsoleEnabled(false);
    // Collects the log lines, so that the test can look for the message of the lost exception.
    log::Capture capture;
    ManualExecutor executor;
    auto failed = spawn(executor, throwsOut());
    std::vector<std::string> out;
    auto fine = spawn(executor, collect(out, nested(1)));
    // Moves past the half second of the failing task and also runs the second task, which was
    // queued behind it.
    executor.advance(1.0);
    EXPECT_TRUE(failed.isDone());
    EXPECT_TRUE(fine.isDone());
    EXPECT_EQ(out, std::vector<std::string>{"3"});
    EXPECT_TRUE(capture.contains("boom"));
    // The console switch is shared by the whole program, so it is put back for the tests that
    // follow.
    log::setConsoleEnabled(true);
}

struct SleepLog {
    std::vector<std::pair<double, bool>> wakes;  // elapsed, cancelled
};

// The pauses are taken by value because the loop goes on reading them after the caller's temporary
// list is gone.
Task<void> sleeper(ManualExecutor& executor, SleepLog& log, std::vector<double> pauses) {
    for (double pause : pauses) {
        co_await sleepFor(pause);
        log.wakes.emplace_back(executor.elapsed(), co_await isCancelled());
    }
}

TEST(TaskTest, SleepsFollowVirtualTime) {
    ManualExecutor executor;
    SleepLog log;
    spawn(executor, sleeper(executor, log, {1.0, 1.5, 2.5}));
    // The sleeps end at 1.0, 2.5 and 5.0, each counted from the wake before it, so 4.9 stops just
    // short of the third.
    executor.advance(4.9);
    EXPECT_EQ(log.wakes, (std::vector<std::pair<double, bool>>{{1.0, false}, {2.5, false}}));
    executor.advance(0.1);
    EXPECT_EQ(log.wakes.size(), 3u);
    EXPECT_DOUBLE_EQ(log.wakes[2].first, 5.0);
}

TEST(TaskTest, CancellingEndsTheCurrentSleepAtOnceAndEveryLaterSleepImmediately) {
    ManualExecutor executor;
    SleepLog cancelled;
    SleepLog other;
    auto handle = spawn(executor, sleeper(executor, cancelled, {30.0, 30.0, 30.0}));
    spawn(executor, sleeper(executor, other, {30.0}));
    executor.advance(10.0);
    EXPECT_TRUE(cancelled.wakes.empty());

    handle.cancel();
    EXPECT_TRUE(cancelled.wakes.empty())
        << "the sleeper resumes at the next turn, not inside cancel()";
    EXPECT_TRUE(handle.isCancelled());
    executor.runReady();
    // The first sleep is cut short at 10.0 and the two later ones end without any time passing,
    // though each asked for 30 seconds. Cancelling does not stop the coroutine: it runs its loop
    // to the end.
    EXPECT_EQ(cancelled.wakes,
              (std::vector<std::pair<double, bool>>{{10.0, true}, {10.0, true}, {10.0, true}}));
    EXPECT_TRUE(handle.isDone());
    // The timer of the cancelled sleep must be withdrawn, not left to fire at 30.0.
    EXPECT_EQ(executor.pendingTimers(), 1u) << "only the other task's sleep is left";

    executor.advance(20.0);
    EXPECT_EQ(other.wakes, (std::vector<std::pair<double, bool>>{{30.0, false}}));
    handle.cancel();  // cancelling a finished task does nothing
}

TEST(TaskTest, ATaskRunsToItsEndWithoutAnyoneKeepingItsHandle) {
    ManualExecutor executor;
    SleepLog log;
    (void)spawn(executor, sleeper(executor, log, {2.0}));
    executor.advance(2.0);
    EXPECT_EQ(log.wakes.size(), 1u);
}

// Lives as a local in a coroutine's frame, so its destructor tells the test that the frame was
// destroyed.
struct AliveFlag {
    std::shared_ptr<bool> alive;
    ~AliveFlag() { *alive = false; }
};

// Virtual time is never advanced in this test, so the task is still in its sleep when the executor
// goes.
Task<void> holdsFlag(std::shared_ptr<bool> alive, Completion<void> never) {
    AliveFlag flag{alive};
    co_await sleepFor(3600.0);
    co_await never;
}

TEST(TaskTest, SuspendedFramesAreDestroyedWithTheExecutor) {
    auto alive = std::make_shared<bool>(true);
    {
        ManualExecutor executor;
        spawn(executor, holdsFlag(alive, Completion<void>{}));
        executor.runReady();
        EXPECT_TRUE(*alive);
    }
    // The flag is shared with the test, so it can still be read after the frame that cleared it is
    // gone.
    EXPECT_FALSE(*alive);
}

// The completion is passed by value, yet settling the test's own copy wakes this task: copies
// share one result.
Task<void> awaitValue(Completion<int> completion, std::vector<std::string>& out) {
    try {
        int value = co_await completion;
        out.push_back("value " + std::to_string(value));
    } catch (const tw::Error& error) {
        out.push_back(std::string("error ") + error.what());
    }
}

TEST(TaskTest, CompletionsSettledOnAnotherThreadResumeOnTheExecutor) {
    ManualExecutor executor;
    Completion<int> completion;
    std::vector<std::string> out;
    std::thread::id resumedOn;
    // The lambda captures nothing and gets all it needs as parameters. Parameters are kept in the
    // coroutine's frame, whereas captures would stay in the lambda object.
    auto body = [](Completion<int> c, std::thread::id& where) -> Task<void> {
        co_await c;
        where = std::this_thread::get_id();
    };
    spawn(executor, body(completion, resumedOn));
    executor.runReady();

    std::thread replier([completion]() mutable { completion.resolve(7); });
    // Joining first makes sure the completion is settled, so the check below shows that settling
    // alone did not resume the task.
    replier.join();
    EXPECT_EQ(resumedOn, std::thread::id{}) << "nothing resumes on the settling thread";
    // Waits for the posted resumption and also runs it, on this thread.
    EXPECT_TRUE(executor.waitForPosted(std::chrono::seconds(10)));
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

TEST(TaskTest, CompletionSettlesOnceWhetherBeforeOrAfterTheAwait) {
    struct Case {
        const char* name;
        bool settleBeforeAwait;
        bool rejectFirst;
        std::string expected;
    };
    const Case cases[] = {
        {.name = "resolved early",
         .settleBeforeAwait = true,
         .rejectFirst = false,
         .expected = "value 5"},
        {.name = "resolved late",
         .settleBeforeAwait = false,
         .rejectFirst = false,
         .expected = "value 5"},
        {.name = "rejected early",
         .settleBeforeAwait = true,
         .rejectFirst = true,
         .expected = "error Could not reach the helper."},
        {.name = "rejected late",
         .settleBeforeAwait = false,
         .rejectFirst = true,
         .expected = "error Could not reach the helper."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor executor;
        Completion<int> completion;
        std::vector<std::string> out;
        // Tries three settlements in a row: the first must be accepted, the other two refused, and
        // the task must see only the first.
        auto settle = [&] {
            bool first = c.rejectFirst ? completion.reject(tw::Error("Could not reach the helper."))
                                       : completion.resolve(5);
            EXPECT_TRUE(first);
            EXPECT_FALSE(completion.resolve(9)) << "a second settlement is ignored";
            EXPECT_FALSE(completion.reject(tw::Error("late")));
        };
        // When settled early, the result has to be kept until a task comes to await it.
        if (c.settleBeforeAwait) settle();
        spawn(executor, awaitValue(completion, out));
        executor.runReady();
        if (!c.settleBeforeAwait) {
            EXPECT_TRUE(out.empty());
            settle();
            // Settling only queues the resumption, so the executor needs another turn before the
            // output is there.
            executor.runReady();
        }
        EXPECT_EQ(out, std::vector<std::string>{c.expected});
    }
}

}  // namespace
}  // namespace tw::platform::async
