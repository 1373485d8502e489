#pragma once

#include <optional>

#include "core/battery/BatterySnapshot.hpp"

namespace tw::core {

// What consumers need of a battery reader: a full snapshot, and the quick connector check.
class BatteryReading {
  public:
    virtual ~BatteryReading() = default;
    // Throws BatteryReadError.
    virtual BatterySnapshot read() = 0;
    virtual std::optional<ConnectorCheck> connectorCheck() = 0;
};

}  // namespace tw::core
