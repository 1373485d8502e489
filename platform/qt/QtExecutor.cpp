#include "platform/qt/QtExecutor.hpp"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace tw::platform::qt {

QtExecutor::QtExecutor() : anchor_(std::make_unique<QObject>()) {}

QtExecutor::~QtExecutor() = default;

Date QtExecutor::now() const {
    return std::chrono::system_clock::now();
}

void QtExecutor::post(std::function<void()> job) {
    // Queued even on the anchor's own thread, so a job never runs inside the poster's call.
    QMetaObject::invokeMethod(anchor_.get(), std::move(job), Qt::QueuedConnection);
}

void QtExecutor::schedule(double seconds, std::function<void()> job,
                          std::shared_ptr<async::TimerState> state) {
    // Rounded up, so a timer never fires before its time.
    double ms = std::ceil(std::max(seconds, 0.0) * 1000.0);
    int milliseconds =
        static_cast<int>(std::min(ms, static_cast<double>(std::numeric_limits<int>::max())));
    if (QThread::currentThread() == anchor_->thread()) {
        startTimer(milliseconds, std::move(job), std::move(state));
        return;
    }
    // Timers belong to the anchor's thread; start this one there.
    QMetaObject::invokeMethod(
        anchor_.get(),
        [this, milliseconds, job = std::move(job), state = std::move(state)]() mutable {
            startTimer(milliseconds, std::move(job), std::move(state));
        },
        Qt::QueuedConnection);
}

void QtExecutor::startTimer(int milliseconds, std::function<void()> job,
                            std::shared_ptr<async::TimerState> state) {
    // A precise timer: the engine's 0.5 s and 1 s waits must not drift by coarse-timer slack.
    auto* timer = new QTimer(anchor_.get());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, job = std::move(job), state = std::move(state)] {
                         timer->deleteLater();
                         if (!state->cancelled) job();
                     });
    timer->start(milliseconds);
}

}  // namespace tw::platform::qt
