/*
 * Runs a handler on a queue at times kept by that queue's clock. Scheduling and resuming may come
 * in either order; once both are done, arm() leaves one callback with the clock, and fired() arms
 * the next for a repeating timer and queues the handler. State's mutex is held during calls to the
 * clock, so a clock must not fire callbacks while holding a lock that its schedule() or cancel()
 * needs.
 */
#include "platform/dispatch/TimerSource.hpp"

#include <mutex>
#include <optional>

namespace tw::platform::dispatch {

struct TimerSource::State : std::enable_shared_from_this<TimerSource::State> {
    explicit State(Queue q) : queue(std::move(q)) {}

    Queue queue;
    mutable std::mutex mutex;
    std::function<void()> handler;
    std::optional<Clock::TimePoint> start;
    Clock::Duration interval{};
    Clock::Duration leeway{};
    bool resumed = false;
    bool cancelled = false;
    std::optional<std::uint64_t> token;
    std::uint64_t generation = 0;  // bumped on every re-arm, so a stale firing is ignored

    // Caller holds the mutex.
    void arm(Clock::TimePoint deadline) {
        auto clock = queue.clock();
        if (token) clock->cancel(*token);
        // Cancelling can come too late, with the callback already taken out and waiting for the
        // mutex. If it carries 3, the number is now 4 and fired() drops it.
        std::uint64_t gen = ++generation;
        std::weak_ptr<State> weak = weak_from_this();
        token = clock->schedule(deadline, [weak, gen, deadline](Clock::Hold hold) {
            if (auto self = weak.lock()) self->fired(gen, deadline, std::move(hold));
        });
    }

    void disarm() {
        if (token) queue.clock()->cancel(*token);
        token.reset();
        ++generation;
    }

    void fired(std::uint64_t gen, Clock::TimePoint deadline, Clock::Hold hold) {
        {
            std::lock_guard lock(mutex);
            if (cancelled || gen != generation) return;
            token.reset();
            if (interval > Clock::Duration::zero()) {
                // Counted from the deadline, not from now, so that small delays do not add up.
                Clock::TimePoint next = deadline + interval;
                // A late firing (a busy machine) does not make up for the missed ones.
                Clock::TimePoint now = queue.clock()->now();
                // With deadline 100, interval 10 and now 137, next is 110; (137 - 110) / 10 + 1 =
                // 3 more intervals give 140, the first slot after now.
                if (next <= now) next += ((now - next) / interval + 1) * interval;
                arm(next);
            }
        }
        std::weak_ptr<State> weak = weak_from_this();
        queue.asyncHolding(std::move(hold), [weak] {
            auto self = weak.lock();
            if (!self) return;
            std::function<void()> h;
            {
                std::lock_guard lock(self->mutex);
                // A run queued before cancel() ends here; a new schedule() does not take such a
                // run back.
                if (self->cancelled) return;
                h = self->handler;
            }
            if (h) h();
        });
    }
};

TimerSource::TimerSource(Queue queue) : state_(std::make_shared<State>(std::move(queue))) {
    std::weak_ptr<State> weak = state_;
    lifetime_ = std::shared_ptr<void>(static_cast<void*>(nullptr), [weak](void*) {
        if (auto s = weak.lock()) {
            std::lock_guard lock(s->mutex);
            s->cancelled = true;
            s->disarm();
        }
    });
}

TimerSource::~TimerSource() = default;

void TimerSource::setEventHandler(std::function<void()> handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

void TimerSource::schedule(Clock::TimePoint start, Clock::Duration interval,
                           Clock::Duration leeway) {
    std::lock_guard lock(state_->mutex);
    state_->start = start;
    state_->interval = interval < Clock::Duration::zero() ? Clock::Duration::zero() : interval;
    state_->leeway = leeway;
    if (state_->resumed && !state_->cancelled) state_->arm(start);
}

void TimerSource::schedule(Clock::Duration delay, Clock::Duration interval,
                           Clock::Duration leeway) {
    // The delay counts from this call, not from resume(): with 5 seconds, resumed 3 seconds later,
    // the first firing comes 2 seconds after that.
    schedule(state_->queue.clock()->now() + delay, interval, leeway);
}

void TimerSource::resume() {
    std::lock_guard lock(state_->mutex);
    if (state_->resumed || state_->cancelled) return;
    state_->resumed = true;
    if (state_->start) state_->arm(*state_->start);
}

void TimerSource::cancel() {
    std::lock_guard lock(state_->mutex);
    // Final: schedule() and resume() check this flag before arming.
    state_->cancelled = true;
    state_->disarm();
}

bool TimerSource::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

}  // namespace tw::platform::dispatch
