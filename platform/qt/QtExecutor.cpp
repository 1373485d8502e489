#include "platform/qt/QtExecutor.hpp"

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <mutex>

namespace tw::platform::qt {

// The object whose thread runs the jobs. Timers fire on the clock's thread and hand their job
// over through it, so it is reached under a lock that the executor's destructor takes too.
struct QtExecutor::Anchor {
    std::mutex mutex;
    std::unique_ptr<QObject> object = std::make_unique<QObject>();

    void post(std::function<void()> job) {
        std::lock_guard lock(mutex);
        if (!object) return;
        QMetaObject::invokeMethod(object.get(), std::move(job), Qt::QueuedConnection);
    }
};

QtExecutor::QtExecutor(std::shared_ptr<dispatch::Clock> clock)
    : clock_(clock ? std::move(clock) : dispatch::defaultClock()),
      anchor_(std::make_shared<Anchor>()) {}

QtExecutor::~QtExecutor() {
    std::unique_ptr<QObject> object;
    {
        std::lock_guard lock(anchor_->mutex);
        object = std::move(anchor_->object);
    }
}

Date QtExecutor::now() const {
    return clock_->date();
}

double QtExecutor::runningSeconds() const {
    return std::chrono::duration<double>(clock_->now().time_since_epoch()).count();
}

void QtExecutor::post(std::function<void()> job) {
    // Queued even on the anchor's own thread, so a job never runs inside the poster's call.
    anchor_->post(std::move(job));
}

void QtExecutor::schedule(double seconds, std::function<void()> job,
                          std::shared_ptr<async::TimerState> state) {
    auto run = [job = std::move(job), state] {
        if (!state->cancelled) job();
    };
    if (!(seconds > 0)) {
        // The next turn: after the jobs already posted, as a zero timer of the loop would be.
        anchor_->post([run = std::move(run), anchor = std::weak_ptr<Anchor>(anchor_)]() mutable {
            auto a = anchor.lock();
            if (!a) return;
            std::lock_guard lock(a->mutex);
            if (a->object) QTimer::singleShot(0, a->object.get(), std::move(run));
        });
        return;
    }
    const auto deadline = clock_->now() + std::chrono::duration_cast<dispatch::Clock::Duration>(
                                              std::chrono::duration<double>(seconds));
    // Jobs due at the same time reach the loop in the order they were scheduled: the clock
    // fires ties in that order.
    const auto token =
        clock_->schedule(deadline, [run = std::move(run), anchor = std::weak_ptr<Anchor>(anchor_)](
                                       dispatch::Clock::Hold) mutable {
            if (auto a = anchor.lock()) a->post(std::move(run));
        });
    // Most timers are timeouts cancelled long before they are due (one per helper request); taken
    // out of the clock, they never wake the loop for a job that would do nothing.
    state->onCancel([clock = std::weak_ptr<dispatch::Clock>(clock_), token] {
        if (auto c = clock.lock()) c->cancel(token);
    });
}

}  // namespace tw::platform::qt
