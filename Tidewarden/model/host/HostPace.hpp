#pragma once

#include <optional>

// This machine's clock beside the Mac's. The simulated Mac's clock may run many times faster
// than this machine's, but whatever only serves a person's eyes (how often a view reads and
// repaints, how often this machine's processes are measured) is worth doing at most as often as
// at the Mac's real speed: a person watches on this machine's clock.
namespace tw::model {

// Seconds on this machine's monotonic clock.
double steadySeconds();

// How fast the Mac's clock runs against this machine's, told from the two clocks read together
// now and then.
class HostPace {
  public:
    // Two readings closer than this on this machine's clock tell nothing reliable.
    static constexpr double minimumSpan = 0.05;
    // A wait of this machine's seconds keeps this machine's pace up to this speed of the Mac, and
    // is cut to what this speed gives beyond it (`macSecondsFor`'s `longest`): a wait under way
    // when the Mac slows down to its real speed then lasts at most this many times as long.
    static constexpr double fastestPacedSpeed = 60;

    // Notes both clocks at one moment; the speed is their ratio since the last note that was far
    // enough back. A Mac standing still (manual time) has speed 0. `macSeconds` is the Mac's
    // running time, never its date: a date moved by a person or a time sync is no change of
    // speed.
    void note(double macSeconds, double hostSeconds);
    // Mac seconds per second of this machine's; 1 (the real speed) until two notes tell.
    double speed() const { return speed_; }
    // The Mac seconds to wait so that at least `macSeconds` pass on the Mac and, at the speed
    // last seen, at least `hostSeconds` on this machine; never more than `longest`.
    double macSecondsFor(double macSeconds, double hostSeconds, double longest) const;

  private:
    struct Reading {
        double mac;
        double host;
    };
    std::optional<Reading> anchor_;
    double speed_ = 1;
};

}  // namespace tw::model
