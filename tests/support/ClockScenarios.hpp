#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.hpp"

// What every clock with a thread of its own must do with its timers, whatever its time is.
namespace tw::testing {

// The names of the timers that fired, in the order they fired.
class TimerLog {
  public:
    auto note(std::string name) {
        return [this, name](platform::dispatch::Clock::Hold) {
            std::lock_guard lock(mutex_);
            order_.push_back(name);
            fired_.notify_all();
        };
    }
    // Whether `count` timers fired within `within`.
    bool waitFor(std::size_t count, std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        return fired_.wait_for(lock, within, [&] { return order_.size() >= count; });
    }
    std::vector<std::string> order() {
        std::lock_guard lock(mutex_);
        return order_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable fired_;
    std::vector<std::string> order_;
};

// Timeouts are mostly cancelled before they are due, and the clock's thread is not woken for a
// cancel: it wakes when the cancelled one would have been due, finds nothing, and sleeps on
// towards what is left. Nothing scheduled meanwhile, earlier or later, may be lost by that.
inline void expectTimersAroundACancelledEarliestOneFireInOrder(platform::dispatch::Clock& clock) {
    using namespace std::chrono_literals;
    TimerLog log;
    const auto start = clock.now();
    const auto timeout = clock.schedule(start + 120ms, log.note("cancelled"));
    std::this_thread::sleep_for(10ms);  // the thread is asleep towards the timeout
    clock.cancel(timeout);
    clock.schedule(start + 200ms, log.note("after the cancelled one"));
    clock.schedule(start + 60ms, log.note("before the cancelled one"));
    clock.schedule(start + 250ms, log.note("last"));
    ASSERT_TRUE(log.waitFor(3, 5s)) << log.order().size();
    EXPECT_EQ(log.order(), (std::vector<std::string>{"before the cancelled one",
                                                     "after the cancelled one", "last"}));
    EXPECT_FALSE(log.waitFor(4, 200ms)) << "the cancelled timer fired";
}

}  // namespace tw::testing
