#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dispatch/Clock.hpp"

namespace tw::platform::dispatch {

// Virtual time for tests: time stands still until advance() moves it. Advancing steps through
// every callback that falls due, in deadline order, with now() equal to each deadline, and waits
// for the holds of each callback before taking the next one.
class ManualClock final : public Clock, public std::enable_shared_from_this<ManualClock> {
  public:
    explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(1));
    ~ManualClock() override;

    TimePoint now() const override;
    std::uint64_t schedule(TimePoint deadline, std::function<void(Hold)> fire) override;
    void cancel(std::uint64_t token) override;

    void advance(Duration by);
    void advanceTo(TimePoint to);

    // Callbacks scheduled and not yet fired.
    std::size_t pendingCount() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace tw::platform::dispatch
