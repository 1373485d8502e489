/*
 * Derives simulated time from a pair of anchors, one real and one simulated, plus the real time
 * since then multiplied by the speed.
 */
#include "macsim/SimClock.hpp"

namespace tw::macsim {

SimClock::SimClock(RealClock real) : real_(std::move(real)) {
    anchorReal_ = realNow();
    origin_ = anchorReal_;
}

std::chrono::steady_clock::time_point SimClock::realNow() const {
    return real_ ? real_() : std::chrono::steady_clock::now();
}

double SimClock::now() const {
    if (manual_) return anchorSim_;
    std::chrono::duration<double> elapsed = realNow() - anchorReal_;
    return anchorSim_ + elapsed.count() * speed_;
}

void SimClock::setSpeed(double factor) {
    // Read while the old speed still holds: 10 real seconds at speed 1, then 5 at speed 60, give
    // 310. Without fresh anchors all 15 would count at 60.
    anchorSim_ = now();
    anchorReal_ = realNow();
    speed_ = factor;
    manual_ = false;
    ++generation_;
}

void SimClock::setManual() {
    anchorSim_ = now();
    anchorReal_ = realNow();
    manual_ = true;
    ++generation_;
}

void SimClock::advance(double seconds) {
    if (seconds <= 0) return;
    // Moved onto the present first, so that the line stays one that others can follow.
    anchorSim_ = now() + seconds;
    anchorReal_ = realNow();
    ++generation_;
}

void SimClock::shiftDate(double seconds) {
    if (seconds == 0) return;
    dateShift_ += seconds;
    ++generation_;
}

}  // namespace tw::macsim
