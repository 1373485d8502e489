#pragma once

#include <chrono>
#include <cstdint>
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
    // Moves the Mac's calendar date (negative: back), as a person setting the date or a time
    // sync does; the simulated time, and so every timer, runs on untouched.
    void shiftDate(double seconds);
    // How far the date has been moved from the simulated time since the clock was made.
    double dateShift() const { return dateShift_; }

    // The clock's line as others can follow it: at real time `real` the simulated time was `sim`
    // seconds, and from there it runs at `speed` (or stands still while manual). Every change of
    // the line (speed, manual time, an advance) bumps `generation`, and so does a date moved,
    // which leaves the line as it was but is published beside it: a publisher can tell from
    // `generation` alone when to publish again.
    struct Line {
        std::chrono::steady_clock::time_point real;
        double sim = 0;
        double speed = 1.0;
        bool manual = false;
    };
    Line line() const { return {anchorReal_, anchorSim_, speed_, manual_}; }
    std::uint64_t generation() const { return generation_; }
    // The real time at which the simulated time was 0.
    std::chrono::steady_clock::time_point origin() const { return origin_; }
    // The real time the clock follows.
    std::chrono::steady_clock::time_point realNow() const;

  private:
    RealClock real_;
    std::chrono::steady_clock::time_point anchorReal_;
    double anchorSim_ = 0;
    double speed_ = 1.0;
    bool manual_ = false;
    std::uint64_t generation_ = 0;
    double dateShift_ = 0;
    std::chrono::steady_clock::time_point origin_;
};

}  // namespace tw::macsim
