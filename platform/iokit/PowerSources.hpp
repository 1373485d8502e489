#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/iokit/Registry.hpp"

// Stand-in for the power-source services: the description of every power source in list order
// (what copying the information, its list and each source's description give together), and the
// run-loop source that reports every change of that information.
namespace tw::platform::iokit {

class PowerSourceChangeSource {
  public:
    virtual ~PowerSourceChangeSource() = default;
};

class PowerSourceService {
  public:
    virtual ~PowerSourceService() = default;
    // None when the information cannot be had.
    virtual std::optional<std::vector<Dictionary>> copyPowerSourceDescriptions() = 0;
    // Calls `handler` (on a thread of the source) after every change; null when no source can
    // be made. Delivery stops before the returned object's destructor returns.
    virtual std::unique_ptr<PowerSourceChangeSource> createChangeSource(
        std::function<void()> handler) = 0;
};

class MacPowerSources : public PowerSourceService {
  public:
    explicit MacPowerSources(std::shared_ptr<mac::Transport> transport = nullptr);
    std::optional<std::vector<Dictionary>> copyPowerSourceDescriptions() override;
    std::unique_ptr<PowerSourceChangeSource> createChangeSource(
        std::function<void()> handler) override;

  private:
    std::shared_ptr<mac::Transport> transport_;
};

// Keys of a power source's description that the system reads.
constexpr std::string_view kPowerSourceTypeKey = "Type";
constexpr std::string_view kInternalBatteryType = "InternalBattery";
constexpr std::string_view kBatteryHealthKey = "BatteryHealth";

}  // namespace tw::platform::iokit
