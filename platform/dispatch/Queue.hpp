#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/dispatch/Clock.hpp"

namespace tw::platform::dispatch {

// Runs the main queue on the calling thread, for good: the last call of a daemon's entry point.
[[noreturn]] void dispatchMain();

// A serial queue: work runs one item at a time, in the order it was submitted, on the queue's own
// thread, which starts with the first work handed to it (a queue that never gets any costs no
// thread). A Queue is a cheap handle; copies refer to the same queue, and the thread ends once
// the last handle is gone and the work submitted before that has run.
class Queue {
  public:
    // A new queue. Timed work (asyncAfter, timers) follows `clock`, or the
    // default clock when none is given.
    explicit Queue(std::string label, std::shared_ptr<Clock> clock = nullptr);

    // The main queue: its work runs on the thread that calls dispatchMain().
    static Queue main();

    // The queue whose work is running on this thread, if any.
    static std::optional<Queue> current();

    const std::string& label() const;
    std::shared_ptr<Clock> clock() const;

    void async(std::function<void()> work) const;

    // Like async, but when the queue is idle (nothing running, nothing waiting) the work runs
    // right away on the calling thread, as the queue's own work: it is current meanwhile, and
    // work submitted in the meantime waits for it. Order and one-at-a-time hold as with async;
    // only the hand-over to the queue's thread is saved, for callers that would hand over and
    // then wait anyway (a reader passing on what it read). The main queue always queues.
    void asyncOrRunHere(std::function<void()> work) const;

    // Runs `work` on the queue and waits for it; an exception thrown by it is rethrown here.
    // Waiting for the queue from its own work would never end, so that throws instead.
    void sync(const std::function<void()>& work) const;

    template <class F>
    requires(!std::is_void_v<std::invoke_result_t<F&>>) auto sync(F&& work) const
        -> std::invoke_result_t<F&> {
        std::optional<std::invoke_result_t<F&>> result;
        sync(std::function<void()>([&] { result.emplace(work()); }));
        return std::move(*result);
    }

    // Runs `work` on the queue once `delay` has passed on the queue's clock.
    void asyncAfter(Clock::Duration delay, std::function<void()> work) const;

    bool isCurrent() const;

    bool operator==(const Queue& other) const { return impl_ == other.impl_; }

    struct Impl;
    // Queue work handed over by a fired clock callback. The hold is kept until the work has run,
    // unless waiting for it could never end (the work targets the calling thread's queue, or the
    // main queue while nobody runs it).
    void asyncHolding(Clock::Hold hold, std::function<void()> work) const;

  private:
    friend void dispatchMain();
    explicit Queue(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace tw::platform::dispatch
