#include "platform/dispatch/Clock.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/Error.hpp"
#include "platform/dispatch/ClockSchedule.hpp"

namespace tw::platform::dispatch {

namespace {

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
    ClockSchedule schedule_;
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

}  // namespace tw::platform::dispatch
