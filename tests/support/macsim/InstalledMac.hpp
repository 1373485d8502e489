#pragma once

#include <string_view>

#include "macsim/SimulatedMac.hpp"
#include "macsim/profiles/MacProfile.hpp"

namespace tw::testing {

// A simulated Mac that the platform stand-ins answer from while the object lives.
struct InstalledMac {
    explicit InstalledMac(macsim::MacProfile profile) : mac(std::move(profile)) {}
    explicit InstalledMac(std::string_view name) : InstalledMac(*macsim::findProfile(name)) {}

    macsim::SimulatedSMC& smc() { return mac.smc(); }

    macsim::SimulatedMac mac;
    macsim::SimulatedMac::Installation installation = mac.install();
};

}  // namespace tw::testing
