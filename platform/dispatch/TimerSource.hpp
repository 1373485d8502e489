#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Queue.hpp"

namespace tw::platform::dispatch {

// A timer whose handler runs on a queue: first at a given time, then every interval. It follows
// the queue's clock. A timer starts suspended; nothing fires before resume(). It stops for good
// on cancel() or when its last handle is gone.
class TimerSource {
  public:
    explicit TimerSource(Queue queue);
    ~TimerSource();
    TimerSource(const TimerSource&) = default;
    TimerSource& operator=(const TimerSource&) = default;
    TimerSource(TimerSource&&) noexcept = default;
    TimerSource& operator=(TimerSource&&) noexcept = default;

    void setEventHandler(std::function<void()> handler);

    // First firing at `start`, then every `interval`; a zero interval fires once. The leeway is
    // how late a firing may come; this timer is never deliberately late, so it is only recorded.
    void schedule(Clock::TimePoint start, Clock::Duration interval,
                  Clock::Duration leeway = Clock::Duration::zero());
    // The same, with the first firing `delay` from now.
    void schedule(Clock::Duration delay, Clock::Duration interval,
                  Clock::Duration leeway = Clock::Duration::zero());

    void resume();
    void cancel();
    bool isCancelled() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
    // Shared by all copies of this handle; when the last copy goes, the timer is cancelled.
    std::shared_ptr<void> lifetime_;
};

}  // namespace tw::platform::dispatch
