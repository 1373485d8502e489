#pragma once

#include <iosfwd>
#include <string>

#include "macsim/profiles/MacProfile.hpp"

namespace tw::macsim::cli {

// Plays one simulated Mac in this process and walks through what our SMC layer does with it:
// detect the charge backend and its commands, read and decode the telemetry keys, then pause
// charging (or switch the adapter) and show the switch change, and put everything back.
// Returns 0, or 1 when an SMC exchange failed.
int runDemo(const MacProfile& profile, std::ostream& out, std::ostream& err);

}  // namespace tw::macsim::cli
