#pragma once

#include <memory>

#include "platform/async/Executor.hpp"

class QObject;

namespace tw::platform::qt {

// Runs executor jobs on a Qt event loop: the thread that creates the executor (normally the
// application's main thread, which is the main actor). Jobs and timers still pending when the
// executor is destroyed are dropped.
class QtExecutor final : public async::Executor {
  public:
    QtExecutor();
    ~QtExecutor() override;
    QtExecutor(const QtExecutor&) = delete;
    QtExecutor& operator=(const QtExecutor&) = delete;

    Date now() const override;
    void post(std::function<void()> job) override;

  protected:
    void schedule(double seconds, std::function<void()> job,
                  std::shared_ptr<async::TimerState> state) override;

  private:
    void startTimer(int milliseconds, std::function<void()> job,
                    std::shared_ptr<async::TimerState> state);

    std::unique_ptr<QObject> anchor_;
};

}  // namespace tw::platform::qt
