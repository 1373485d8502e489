#include "platform/dispatch/Clock.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/Error.hpp"

namespace tw::platform::dispatch {

namespace {

// Deadline-ordered callbacks; ties keep the order they were scheduled in (the token grows).
struct Schedule {
    using Key = std::pair<Clock::TimePoint, std::uint64_t>;
    std::map<Key, std::function<void(Clock::Hold)>> entries;
    std::unordered_map<std::uint64_t, Clock::TimePoint> deadlines;
    std::uint64_t nextToken = 1;

    std::uint64_t add(Clock::TimePoint deadline, std::function<void(Clock::Hold)> fire) {
        std::uint64_t token = nextToken++;
        entries.emplace(Key{deadline, token}, std::move(fire));
        deadlines.emplace(token, deadline);
        return token;
    }
    // Takes the callback out and hands it back, so that the caller can let go of it (and of
    // whatever it holds) after unlocking.
    std::function<void(Clock::Hold)> remove(std::uint64_t token) {
        auto it = deadlines.find(token);
        if (it == deadlines.end()) return nullptr;
        auto entry = entries.find(Key{it->second, token});
        std::function<void(Clock::Hold)> fire = std::move(entry->second);
        entries.erase(entry);
        deadlines.erase(it);
        return fire;
    }
    // Removes and returns the earliest entry due at or before `limit`.
    bool popDue(Clock::TimePoint limit, Clock::TimePoint& deadline,
                std::function<void(Clock::Hold)>& fire) {
        if (entries.empty() || entries.begin()->first.first > limit) return false;
        auto it = entries.begin();
        deadline = it->first.first;
        fire = std::move(it->second);
        deadlines.erase(it->first.second);
        entries.erase(it);
        return true;
    }
};

class SystemClock final : public Clock {
  public:
    SystemClock() : thread_([this] { run(); }) { thread_.detach(); }

    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    std::uint64_t schedule(TimePoint deadline, std::function<void(Hold)> fire) override {
        std::lock_guard lock(mutex_);
        std::uint64_t token = schedule_.add(deadline, std::move(fire));
        // The thread looks at the schedule again when it wakes; only a deadline before that needs
        // to wake it sooner. Most timers are timeouts that are cancelled long before they are
        // due (one per request to the helper), so waking the thread for each would cost a thread
        // switch per request. A cancel leaves the planned wake as it is for the same reason.
        if (deadline < plannedWake_) cv_.notify_all();
        return token;
    }

    void cancel(std::uint64_t token) override {
        std::function<void(Hold)> dropped;
        std::lock_guard lock(mutex_);
        dropped = schedule_.remove(token);
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (schedule_.entries.empty()) {
                plannedWake_ = TimePoint::max();
                cv_.wait(lock);
                continue;
            }
            TimePoint next = schedule_.entries.begin()->first.first;
            if (now() < next) {
                plannedWake_ = next;
                cv_.wait_until(lock, next);
                continue;
            }
            TimePoint deadline;
            std::function<void(Hold)> fire;
            if (!schedule_.popDue(now(), deadline, fire)) continue;
            // Busy firing: the schedule is looked at again before any wait.
            plannedWake_ = TimePoint::min();
            lock.unlock();
            fire(nullptr);
            fire = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    Schedule schedule_;
    // When the thread looks at the schedule next by itself (min while it is not waiting).
    TimePoint plannedWake_ = TimePoint::min();
    std::thread thread_;
};

std::mutex& defaultClockMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<Clock>& defaultClockSlot() {
    static auto* slot = new std::shared_ptr<Clock>();
    return *slot;
}

}  // namespace

std::shared_ptr<Clock> systemClock() {
    // Never destroyed: its thread may still be waiting when the process exits.
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

std::shared_ptr<Clock> defaultClock() {
    std::lock_guard lock(defaultClockMutex());
    if (defaultClockSlot()) return defaultClockSlot();
    return systemClock();
}

void setDefaultClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(defaultClockMutex());
    defaultClockSlot() = std::move(clock);
}

struct ManualClock::State {
    mutable std::mutex mutex;
    std::condition_variable holdsReleased;
    TimePoint now;
    Schedule schedule;
    std::size_t outstandingHolds = 0;
    bool advancing = false;
};

ManualClock::ManualClock(TimePoint start) : state_(std::make_shared<State>()) {
    state_->now = start;
}

ManualClock::~ManualClock() = default;

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

std::uint64_t ManualClock::schedule(TimePoint deadline, std::function<void(Hold)> fire) {
    std::lock_guard lock(state_->mutex);
    return state_->schedule.add(deadline, std::move(fire));
}

void ManualClock::cancel(std::uint64_t token) {
    std::function<void(Hold)> dropped;
    std::lock_guard lock(state_->mutex);
    dropped = state_->schedule.remove(token);
}

std::size_t ManualClock::pendingCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->schedule.entries.size();
}

void ManualClock::advance(Duration by) {
    advanceTo(now() + by);
}

void ManualClock::advanceTo(TimePoint to) {
    std::unique_lock lock(state_->mutex);
    if (state_->advancing) throw Error("The manual clock is already being advanced");
    if (to < state_->now) throw Error("The manual clock cannot go back in time");
    state_->advancing = true;
    for (;;) {
        TimePoint deadline;
        std::function<void(Hold)> fire;
        if (!state_->schedule.popDue(to, deadline, fire)) break;
        if (deadline > state_->now) state_->now = deadline;
        ++state_->outstandingHolds;
        std::weak_ptr<State> weak = state_;
        Hold hold(static_cast<void*>(nullptr), [weak](void*) {
            if (auto s = weak.lock()) {
                std::lock_guard l(s->mutex);
                --s->outstandingHolds;
                s->holdsReleased.notify_all();
            }
        });
        lock.unlock();
        try {
            fire(std::move(hold));
        } catch (...) {
            lock.lock();
            state_->advancing = false;
            throw;
        }
        fire = nullptr;
        lock.lock();
        state_->holdsReleased.wait(lock, [&] { return state_->outstandingHolds == 0; });
    }
    state_->now = to;
    state_->advancing = false;
}

}  // namespace tw::platform::dispatch
