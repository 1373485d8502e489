#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/dispatch/Clock.hpp"

class QTimer;

namespace tw::platform::qt {

// This machine's steady clock, with its timers on the Qt event loop of the thread that creates
// it (the application's main thread): for the desktop's own periodic looks, which should neither
// follow a simulated Mac's clock nor keep a thread of their own awake. Callbacks fire on that
// thread with an empty hold; schedule and cancel are called there too. Timers still pending when
// the clock goes are dropped.
class QtTimerClock final : public dispatch::Clock {
  public:
    QtTimerClock();
    ~QtTimerClock() override;
    QtTimerClock(const QtTimerClock&) = delete;
    QtTimerClock& operator=(const QtTimerClock&) = delete;

    TimePoint now() const override;
    std::uint64_t schedule(TimePoint deadline, std::function<void(Hold)> fire) override;
    void cancel(std::uint64_t token) override;

  private:
    std::unique_ptr<QObject> anchor_;
    std::unordered_map<std::uint64_t, QTimer*> timers_;
    std::uint64_t nextToken_ = 1;
};

}  // namespace tw::platform::qt
