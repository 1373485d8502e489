#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "macsim/Preferences.hpp"
#include "macsim/ServiceFaults.hpp"

namespace tw::macsim {

// macOS's own charge limit as the system keeps it.
struct MacOSLimitState {
    bool enabled = false;
    int limitPercent = 80;
};

// macOS's own charge limit: the setting, its copy in the root user's preferences (which powerd
// re-reads when told they changed) and the registrations the power-management tool lists as
// "battlimit". Bringing the battery up to date around a change is the machine's job.
class MacOSLimit {
  public:
    // `preferences` and `faults` belong to the machine and outlive this object.
    MacOSLimit(Preferences& preferences, const ServiceFaults& faults, uid_t rootUid,
               int defaultPercent);

    const MacOSLimitState& state() const { return state_; }

    // A change as the system settings make it: the setting, its preferences and its
    // registration.
    void set(MacOSLimitState state);
    // The same for switching it on or off, as the private client does.
    void setEnabled(bool enabled);
    // powerd reading root's preferences again. Values it cannot use leave the setting as it was.
    void reload();

    // A setting from a saved state, taken as it is; the caller registers it once all is in.
    void adopt(MacOSLimitState state) { state_ = state; }
    // Registers the setting unless that exact setting is registered already.
    void registerCurrent();

    std::string battlimitListing() const;

  private:
    struct LimitEntry {
        int limit;
        bool terminated;
    };

    void writePreferences();

    Preferences& preferences_;
    const ServiceFaults& faults_;
    uid_t rootUid_;
    MacOSLimitState state_;
    std::vector<LimitEntry> battlimitEntries_;
    std::optional<MacOSLimitState> registered_;
};

}  // namespace tw::macsim
