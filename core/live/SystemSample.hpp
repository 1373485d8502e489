#pragma once

#include <optional>

#include "platform/time/Date.hpp"

namespace tw::core {

// One live reading of the battery temperature and the power flows.
struct SystemSample {
    Date timestamp;
    std::optional<double> batteryTemperatureC;
    std::optional<double> systemPowerW;
    std::optional<double> adapterPowerW;
    std::optional<double> batteryPowerW;  // into (+) or out of (−) the battery

    bool operator==(const SystemSample&) const = default;
};

}  // namespace tw::core
