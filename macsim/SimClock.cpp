#include "macsim/SimClock.hpp"

namespace tw::macsim {

SimClock::SimClock(RealClock real) : real_(std::move(real)) {
    anchorReal_ = realNow();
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
    anchorSim_ = now();
    anchorReal_ = realNow();
    speed_ = factor;
    manual_ = false;
}

void SimClock::setManual() {
    anchorSim_ = now();
    anchorReal_ = realNow();
    manual_ = true;
}

void SimClock::advance(double seconds) {
    if (seconds > 0) anchorSim_ += seconds;
}

}  // namespace tw::macsim
