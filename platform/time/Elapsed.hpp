#pragma once

#include "platform/time/Date.hpp"

namespace tw {

// Whether `seconds` have passed from `since` to `now`. A clock set back (the user changed the
// date, a time sync, a Mac that started again with an earlier date) puts `since` after `now`;
// waiting for the clock to catch up would then last as long as the jump, so a negative interval
// counts as passed.
inline bool hasElapsed(Date since, Date now, double seconds) {
    const double interval = secondsBetween(since, now);
    return interval < 0 || interval >= seconds;
}

// The same for a wait that must not be cut short by a small step back (a time sync): it has
// ended when `seconds` have passed from `since`, or when the clock went back by more than
// `farBack`. A smaller step back lengthens the wait by the step.
inline bool hasElapsedOrWentFarBack(Date since, Date now, double seconds, double farBack) {
    const double interval = secondsBetween(since, now);
    return interval >= seconds || interval < -farBack;
}

// ... where a step back by more than the wait itself is far.
inline bool hasElapsedOrWentFarBack(Date since, Date now, double seconds) {
    return hasElapsedOrWentFarBack(since, now, seconds, seconds);
}

}  // namespace tw
