#pragma once

#include <memory>

#include "platform/async/Executor.hpp"
#include "platform/dispatch/Clock.hpp"

class QObject;

namespace tw::platform::qt {

// Runs executor jobs on a Qt event loop: the thread that creates the executor (normally the
// application's main thread, which is the main actor). It tells time and keeps its timers on a
// clock: the default clock unless given one, so that on a simulated Mac the application's dates
// and waits follow the Mac's time at whatever speed the Mac runs. Jobs and timers still pending
// when the executor is destroyed are dropped.
class QtExecutor final : public async::Executor {
  public:
    explicit QtExecutor(std::shared_ptr<dispatch::Clock> clock = nullptr);
    ~QtExecutor() override;
    QtExecutor(const QtExecutor&) = delete;
    QtExecutor& operator=(const QtExecutor&) = delete;

    Date now() const override;
    // The clock's steady time: on a simulated Mac, the Mac's running time at its speed.
    double runningSeconds() const override;
    void post(std::function<void()> job) override;

    struct Anchor;

  protected:
    void schedule(double seconds, std::function<void()> job,
                  std::shared_ptr<async::TimerState> state) override;

  private:
    std::shared_ptr<dispatch::Clock> clock_;
    std::shared_ptr<Anchor> anchor_;
};

}  // namespace tw::platform::qt
