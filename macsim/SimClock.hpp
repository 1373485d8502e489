#pragma once

#include <chrono>
#include <functional>

// Simulated time: real time multiplied by a speed factor (a demo can charge a battery in
// minutes), or manual time that moves only when told to (tests). Advancing works in both modes.
namespace tw::macsim {

class SimClock {
  public:
    using RealClock = std::function<std::chrono::steady_clock::time_point()>;

    explicit SimClock(RealClock real = {});

    // Simulated seconds since the clock was made.
    double now() const;

    void setSpeed(double factor);  // real time × factor from now on
    void setManual();              // stop following real time
    bool manual() const { return manual_; }
    double speed() const { return speed_; }
    void advance(double seconds);

  private:
    std::chrono::steady_clock::time_point realNow() const;

    RealClock real_;
    std::chrono::steady_clock::time_point anchorReal_;
    double anchorSim_ = 0;
    double speed_ = 1.0;
    bool manual_ = false;
};

}  // namespace tw::macsim
