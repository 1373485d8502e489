#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/time/Date.hpp"

namespace tw::platform::dispatch {

// The time source of queues and timers. Production code runs on the steady system clock; tests
// inject a ManualClock and move virtual time forward, so that a 15-second watchdog or a 90-second
// heartbeat timeout is tested in microseconds.
class Clock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    // Handed to a fired callback. A manual clock does not move on while a hold (or a copy of it)
    // is alive, so work that the callback queues can be held until it has run and sees the time
    // it was due at. The system clock hands out empty holds.
    using Hold = std::shared_ptr<void>;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    // The calendar date that goes with now(). This machine's date, unless the clock keeps a
    // calendar of its own (a simulated Mac's runs at the Mac's speed).
    virtual Date date() const { return std::chrono::system_clock::now(); }

    // Calls `fire` once when the clock reaches `deadline`. Returns a token for cancel().
    virtual std::uint64_t schedule(TimePoint deadline, std::function<void(Hold)> fire) = 0;

    // Cancels a scheduled callback; does nothing if it already fired or was cancelled.
    virtual void cancel(std::uint64_t token) = 0;
};

// The steady clock of this machine; callbacks fire on one shared timer thread.
std::shared_ptr<Clock> systemClock();

// The clock queues use when none is given (the system clock unless replaced).
std::shared_ptr<Clock> defaultClock();
void setDefaultClock(std::shared_ptr<Clock> clock);

}  // namespace tw::platform::dispatch
