#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "macsim/Physics.hpp"
#include "macsim/smc/SimulatedSMC.hpp"

namespace tw::macsim {

// The SMC keys that report the battery and the adapter: which of them this Mac's SMC has, and the
// value last written to each. A value is written again only when it changes, since every SMC
// exchange brings the physics up to date first.
class SMCTelemetry {
  public:
    // `smc` belongs to the machine and outlives this object.
    explicit SMCTelemetry(SimulatedSMC& smc);

    void publish(const BatteryState& battery);

  private:
    SimulatedSMC& smc_;
    std::vector<std::pair<std::string, std::optional<double>>> keys_;
};

}  // namespace tw::macsim
