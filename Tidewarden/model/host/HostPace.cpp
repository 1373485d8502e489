/*
 * Measures how fast the Mac's clock runs against this machine's from pairs of readings, then uses
 * that ratio to stretch waits.
 */
#include "Tidewarden/model/host/HostPace.hpp"

#include <algorithm>
#include <chrono>

namespace tw::model {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void HostPace::note(double macSeconds, double hostSeconds) {
    if (!anchor_) {
        anchor_ = Reading{macSeconds, hostSeconds};
        return;
    }
    const double host = hostSeconds - anchor_->host;
    if (host < minimumSpan) return;  // measured over a longer span at the next note
    // A Mac clock that went back gives 0, not a negative speed.
    speed_ = std::max(0.0, (macSeconds - anchor_->mac) / host);
    anchor_ = Reading{macSeconds, hostSeconds};
}

double HostPace::macSecondsFor(double macSeconds, double hostSeconds, double longest) const {
    // At speed 20, asking for 5 and 2 gives max(5, 40) = 40, cut to 30 if `longest` is 30.
    return std::min(std::max(macSeconds, hostSeconds * speed_), std::max(macSeconds, longest));
}

}  // namespace tw::model
