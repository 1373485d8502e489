#pragma once

#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/battery/BatteryReading.hpp"
#include "platform/testing/ManualExecutor.hpp"

namespace tw::testing {

// A battery reader whose answers the test scripts: `current` answers every read unless a queued
// answer (a snapshot or an error sentence) is waiting, or `failWith` makes every read fail. Every
// read and connector check is noted with its virtual time.
class ScriptedBatteryReader final : public core::BatteryReading {
  public:
    explicit ScriptedBatteryReader(platform::async::ManualExecutor& executor)
        : executor_(executor) {}

    // `current`, stamped with the executor's time, unless something is queued or failing.
    core::BatterySnapshot read() override;
    std::optional<core::ConnectorCheck> connectorCheck() override;

    // A plausible battery at `percent`: 4000 of 4500 mAh, 30 °C.
    static core::BatterySnapshot pluggedIn(int percent, bool charging = false);
    static core::BatterySnapshot onBattery(int percent);

    core::BatterySnapshot current = pluggedIn(70);
    std::deque<std::variant<core::BatterySnapshot, std::string>> queued;
    std::optional<std::string> failWith;
    std::optional<core::ConnectorCheck> check;
    std::vector<double> readTimes;
    std::vector<double> checkTimes;

  private:
    platform::async::ManualExecutor& executor_;
};

}  // namespace tw::testing
