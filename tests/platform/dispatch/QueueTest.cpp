/*
 * Tests a queue that runs its work one item at a time, on a thread of its own or, through
 * asyncOrRunHere, perhaps on the caller's. The usual shape is to submit work that writes plain
 * variables captured by reference and then call sync with an empty function; that returns only
 * after the earlier work has run, so the test thread may read the variables without a lock. Where
 * the handle is gone before the check, a mutex and condition variable replace that sync. Delayed
 * work runs against a clock advanced by hand, apart from one test on the system clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Error.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/log/Log.hpp"
#include "platform/testing/ManualClock.hpp"

namespace tw::platform::dispatch {
namespace {

using namespace std::chrono_literals;

TEST(QueueTest, RunsWorkOneAtATimeInSubmissionOrder) {
    Queue queue("test.serial");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 500; ++i) {
        queue.async([&, i] {
            // fetch_add returns the count from before this item joined, so anything but 0 means
            // another item was still between its add and its sub.
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            // Every 50th item gives up the processor while running is still 1, which gives an
            // overlapping item a better chance to show itself.
            if (i % 50 == 0) std::this_thread::yield();
            running.fetch_sub(1);
        });
    }
    // This goes behind the 500 items, so once it returns they have all run and order can be read
    // here.
    queue.sync([] {});
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(overlapped);
}

TEST(QueueTest, EachProducerKeepsItsOrderWhenSeveralSubmitAtOnce) {
    Queue queue("test.producers");
    std::vector<std::pair<int, int>> seen;  // touched only on the queue
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&, p] {
            // p and i are copied because the work may run after the loop has moved on. Only the
            // order within one producer is fixed; how the four interleave is left open.
            for (int i = 0; i < 200; ++i) queue.async([&, p, i] { seen.emplace_back(p, i); });
        });
    }
    // Joining first puts all 4 x 200 submissions ahead of the sync below.
    for (auto& t : producers) t.join();
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 800u);
    // next[p] is the number due from producer p. Seeing (2,0), (0,0), (2,1) passes; (2,1) before
    // (2,0) fails, with 1 against an expected 0.
    std::vector<int> next(4, 0);
    for (auto [p, i] : seen) {
        EXPECT_EQ(i, next[static_cast<std::size_t>(p)]) << "producer " << p;
        next[static_cast<std::size_t>(p)] = i + 1;
    }
}

// Submits `work` with asyncOrRunHere until it runs on this thread: right after other work the
// queue's thread may still be finishing up, and the work then runs there instead.
template <class F>
bool runHere(const Queue& queue, F work) {
    // The work is submitted anew on each attempt, so it must be fit to run more than once. After
    // 1000 attempts, at least a second of sleeping in all, the helper gives up and returns false.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        bool here = false;
        queue.asyncOrRunHere([&] {
            here = true;
            work();
        });
        if (here) return true;
        // The submitted function refers to `here` and `work` on this stack, so it has to be over
        // before the attempt ends. The sleep after it gives the queue's thread time to go idle.
        queue.sync([] {});
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(QueueTest, AsyncOrRunHereRunsAtOnceOnAnIdleQueueAsTheQueuesWork) {
    Queue queue("test.here");
    std::thread::id ranOn;
    bool current = false;
    std::optional<std::string> label;
    ASSERT_TRUE(runHere(queue, [&] {
        ranOn = std::this_thread::get_id();
        current = queue.isCurrent();
        // With no current queue the label stays empty, and the comparison below fails instead of
        // reading through an empty optional.
        if (auto q = Queue::current()) label = q->label();
    }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(current);
    EXPECT_EQ(label, "test.here");
    EXPECT_FALSE(queue.isCurrent()) << "the queue is current only while its work runs";
    // Waiting for the queue from its own work still throws instead of hanging.
    bool threw = false;
    ASSERT_TRUE(runHere(queue, [&] {
        try {
            queue.sync([] {});
        } catch (const Error&) {
            threw = true;
        }
    }));
    EXPECT_TRUE(threw);
}

// Mixed with async from several threads, work that may run on its caller's thread still runs one
// item at a time and in each producer's order; work queued behind it is started afterwards.
TEST(QueueTest, AsyncOrRunHereKeepsOrderAndOneAtATime) {
    Queue queue("test.mixed");
    std::vector<std::pair<int, int>> seen;  // touched only by the queue's work
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < 300; ++i) {
                auto work = [&, p, i] {
                    if (running.fetch_add(1) != 0) overlapped = true;
                    seen.emplace_back(p, i);
                    if (i % 25 == 0) std::this_thread::yield();
                    running.fetch_sub(1);
                };
                // Items 0, 3, 6 and so on are always queued, the others may run on the producer's
                // thread. Item 1 must not run there while item 0 is still waiting, or the order
                // check below fails.
                if (i % 3 == 0) {
                    queue.async(work);
                } else {
                    queue.asyncOrRunHere(work);
                }
            }
        });
    }
    for (auto& t : producers) t.join();
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 1200u);
    std::vector<int> next(4, 0);
    for (auto [p, i] : seen) {
        EXPECT_EQ(i, next[static_cast<std::size_t>(p)]) << "producer " << p;
        next[static_cast<std::size_t>(p)] = i + 1;
    }
    EXPECT_FALSE(overlapped);
}

TEST(QueueTest, AsyncOrRunHereMayReleaseTheLastHandleOfItsQueue) {
    // A new queue is idle, so the work runs here; it lets go of the only handle the queue had,
    // and the queue's thread ends once the work is over instead of waiting for it forever.
    auto holder = std::make_shared<Queue>("test.here-release");
    std::thread::id ranOn;
    // The work captures holder by reference and destroys the very Queue object this call was made
    // on, so the call has to finish without that handle.
    holder->asyncOrRunHere([&] {
        ranOn = std::this_thread::get_id();
        holder.reset();
    });
    // No sync is possible with the handle gone. None is needed either: if the work ran on this
    // thread, it was over when the call returned.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(holder);
}

TEST(QueueTest, SyncReturnsTheResultRethrowsAndKnowsItsQueue) {
    Queue queue("test.sync");
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_THROW(queue.sync([] { throw Error("boom"); }), Error);

    std::optional<std::string> labelInside;
    bool currentInside = false;
    queue.sync([&] {
        // Queue::current() is empty on a thread that is not running a queue's work, so it is
        // tested before its label is read.
        labelInside = Queue::current() ? std::optional(Queue::current()->label()) : std::nullopt;
        currentInside = queue.isCurrent();
    });
    EXPECT_EQ(labelInside, "test.sync");
    EXPECT_TRUE(currentInside);
    // Whatever thread ran the work, nothing may stay marked as current on this one after sync
    // returns.
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_FALSE(Queue::current().has_value());
}

TEST(QueueTest, SyncOntoItsOwnQueueThrowsInsteadOfHanging) {
    Queue queue("test.self");
    bool threw = false;
    queue.sync([&] {
        // sync rethrows what its work throws, so the error is caught inside the work to show that
        // the inner call is the one that refuses.
        try {
            queue.sync([] {});
        } catch (const Error&) {
            threw = true;
        }
    });
    EXPECT_TRUE(threw);
}

TEST(QueueTest, WorkThatThrowsIsLoggedAndDoesNotStopTheQueue) {
    log::setConsoleEnabled(false);
    // Declared before the queue, so it is destroyed after it and still records while the queue
    // shuts down.
    log::Capture capture;
    Queue queue("test.throwing");
    queue.async([] { throw std::runtime_error("lost"); });
    // The 7 shows that the queue goes on after the exception. Being queued behind the throwing
    // item, this also makes sure the failure has been logged before the capture is searched.
    EXPECT_EQ(queue.sync([] { return 7; }), 7);
    EXPECT_TRUE(capture.contains("work on queue test.throwing threw: lost"));
    log::setConsoleEnabled(true);
}

TEST(QueueTest, DroppingTheLastHandleStillRunsWhatWasSubmitted) {
    // These are declared outside the block because the work goes on using them after the queue's
    // handle is gone.
    std::mutex m;
    std::condition_variable cv;
    int ran = 0;
    {
        Queue queue("test.drop");
        for (int i = 0; i < 10; ++i) {
            queue.async([&] {
                std::lock_guard lock(m);
                ++ran;
                cv.notify_all();
            });
        }
    }
    // There is no handle left to sync on. The predicate also covers notifications sent before the
    // wait began, and 5 s is only the upper limit.
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return ran == 10; }));
}

TEST(QueueTest, WorkMayReleaseTheLastHandleOfItsOwnQueue) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    {
        auto queue = std::make_shared<Queue>("test.self-release");
        // A second handle to the same queue. The first moves into the work, so when this copy
        // leaves the block before the work runs, q.reset() lets go of the last handle on the
        // queue's own thread.
        Queue copy = *queue;
        copy.async([&m, &cv, &done, q = std::move(queue)]() mutable {
            q.reset();
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        });
    }
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return done; }));
}

TEST(QueueTest, AsyncAfterWaitsForTheQueuesClockAndRunsInDeadlineOrder) {
    auto clock = std::make_shared<ManualClock>();
    Queue queue("test.after", clock);
    auto start = clock->now();
    std::vector<std::pair<std::string, Clock::Duration>> ran;  // touched on the queue
    // b and c share a deadline and a, submitted between them, has an earlier one. The expected a,
    // b, c means deadline first, then order of submission.
    queue.asyncAfter(2s, [&] { ran.emplace_back("b", clock->now() - start); });
    queue.asyncAfter(500ms, [&] { ran.emplace_back("a", clock->now() - start); });
    queue.asyncAfter(2s, [&] { ran.emplace_back("c", clock->now() - start); });

    clock->advance(499ms);
    // 499 ms is one short of a's deadline, and the sync would come behind any work already
    // released.
    EXPECT_TRUE(queue.sync([&] { return ran.empty(); }));
    clock->advance(1ms);
    // The clock jumps from 500 ms to 10.5 s, yet b and c must record 2 s: it has to stand at each
    // deadline while the work due then runs.
    clock->advance(10s);
    queue.sync([] {});
    using Entry = std::pair<std::string, Clock::Duration>;
    EXPECT_EQ(ran, (std::vector<Entry>{{"a", 500ms}, {"b", 2s}, {"c", 2s}}));
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST(QueueTest, AsyncAfterOnTheSystemClockFires) {
    Queue queue("test.after.system", systemClock());
    std::mutex m;
    std::condition_variable cv;
    bool fired = false;
    queue.asyncAfter(5ms, [&] {
        std::lock_guard lock(m);
        fired = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return fired; }));
}

TEST(ManualClockTest, RefusesToGoBack) {
    ManualClock clock;
    EXPECT_THROW(clock.advanceTo(clock.now() - 1s), Error);
}

}  // namespace
}  // namespace tw::platform::dispatch
