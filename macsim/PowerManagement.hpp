#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "macsim/MacOSLimit.hpp"
#include "macsim/Physics.hpp"
#include "macsim/ServiceFaults.hpp"
#include "macsim/ToolOutput.hpp"
#include "macsim/profiles/MacProfile.hpp"
#include "platform/json/JsonFwd.hpp"

namespace tw::macsim {

// The power-management tool and the system power settings: pmset's settings per power source
// ("Battery Power", "AC Power"), its listings and its setters, and "SleepDisabled". Who may
// change them is judged by the caller's user; bringing the battery up to date around a change
// is the machine's job.
class PowerManagement {
  public:
    // One run of the tool, and whether it changed anything.
    struct Run {
        ToolOutput output;
        bool changed = false;
    };

    // Everything handed in belongs to the machine and outlives this object.
    PowerManagement(const MacProfile& profile, const Physics& physics, const MacOSLimit& limit,
                    const ServiceFaults& faults);

    Run pmset(const std::vector<std::string>& arguments, bool callerIsRoot);
    // System power settings ("SleepDisabled"); false when refused.
    bool setSystemPowerSetting(std::string_view name, bool value, bool callerIsRoot);
    bool sleepDisabled() const { return sleepDisabled_; }

    // One setting of one power source.
    int setting(const std::string& source, const std::string& key) const;
    // Whether Low Power Mode is on for the power source the Mac runs on now.
    bool lowPowerModeInUse() const;

    // Every source's settings, as {source: {setting: value}}.
    OrderedJson savedSettings() const;
    // Takes the integer settings of a saved object that this Mac knows, and ignores the rest.
    void restoreSettings(const OrderedJson& saved);
    void restoreSleepDisabled(bool disabled) { sleepDisabled_ = disabled; }

  private:
    std::string customListing() const;
    std::string batteryListing() const;

    const MacProfile& profile_;
    const Physics& physics_;
    const MacOSLimit& limit_;
    const ServiceFaults& faults_;
    // per source: setting -> value
    std::map<std::string, std::map<std::string, int>> settings_;
    bool sleepDisabled_ = false;
};

}  // namespace tw::macsim
