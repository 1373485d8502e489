#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macsim/Physics.hpp"
#include "macsim/PowerManagement.hpp"
#include "macsim/ServiceFaults.hpp"
#include "macsim/SimClock.hpp"
#include "macsim/ToolOutput.hpp"
#include "macsim/profiles/MacProfile.hpp"
#include "platform/json/JsonFwd.hpp"
#include "platform/json/JsonWriter.hpp"

namespace tw::macsim {

// The readings the Mac derives from its physics, each in the units its own chip or service
// uses: the battery's registry entry, the power-management root, the power-source list and the
// system report. They read the physics as they stand; bringing it up to the clock first is the
// machine's job. A person can override the battery's condition.
class MachineReadings {
  public:
    // Everything handed in belongs to the machine and outlives this object.
    MachineReadings(const MacProfile& profile, const SimClock& clock, const Physics& physics,
                    const PowerManagement& power, const ServiceFaults& faults);

    std::optional<OrderedJson> registryProperties(std::string_view className) const;
    // The same properties written as text, straight into a reply; false (and nothing written)
    // where there are none.
    bool registryProperties(std::string_view className, platform::json::TextWriter& text) const;
    std::optional<std::vector<OrderedJson>> powerSourceDescriptions() const;
    ToolOutput systemProfiler(const std::vector<std::string>& arguments) const;

    // The condition the system report and the status show.
    std::string batteryCondition() const;
    void setCondition(std::optional<std::string> text) { conditionOverride_ = std::move(text); }
    const std::optional<std::string>& conditionOverride() const { return conditionOverride_; }

  private:
    std::string powerSourceHealth() const;
    template <class Writer>
    void writeBatteryEntry(Writer& w) const;
    template <class Writer>
    bool writeRegistryProperties(std::string_view className, Writer& w) const;
    OrderedJson systemReport() const;

    const MacProfile& profile_;
    const SimClock& clock_;
    const Physics& physics_;
    const PowerManagement& power_;
    const ServiceFaults& faults_;
    std::optional<std::string> conditionOverride_;
};

}  // namespace tw::macsim
