/*
 * Runs one-shot callbacks at steady-clock deadlines through QTimers parented to one anchor object.
 * A map from token to timer holds the pending ones; firing and cancelling both take the entry out,
 * so whichever comes first leaves the other nothing to do.
 */
#include "platform/qt/QtTimerClock.hpp"

#include <QTimer>
#include <algorithm>
#include <chrono>

namespace tw::platform::qt {

QtTimerClock::QtTimerClock() : anchor_(std::make_unique<QObject>()) {}

QtTimerClock::~QtTimerClock() = default;  // the anchor takes its timers with it

QtTimerClock::TimePoint QtTimerClock::now() const {
    return std::chrono::steady_clock::now();
}

std::uint64_t QtTimerClock::schedule(TimePoint deadline, std::function<void(Hold)> fire) {
    const std::uint64_t token = nextToken_++;
    auto* timer = new QTimer(anchor_.get());
    timer->setSingleShot(true);
    // A look at the desktop may come a little late; coarse timers let the system wake less.
    timer->setTimerType(Qt::CoarseTimer);
    // Rounds up, so 1.2 ms left becomes 2; a deadline already past is clamped to 0 and fires from
    // the event loop, not inside this call.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
    timer->setInterval(static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 0x7fffffff)));
    QObject::connect(timer, &QTimer::timeout, anchor_.get(), [this, token, fire = std::move(fire)] {
        auto it = timers_.find(token);
        if (it == timers_.end()) return;
        it->second->deleteLater();
        // Forgotten before the callback runs, so cancelling its own token there does nothing.
        timers_.erase(it);
        fire(nullptr);
    });
    timers_.emplace(token, timer);
    timer->start();
    return token;
}

void QtTimerClock::cancel(std::uint64_t token) {
    auto it = timers_.find(token);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

}  // namespace tw::platform::qt
