#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macsim/MacOSLimit.hpp"
#include "macsim/MachineReadings.hpp"
#include "macsim/Notifications.hpp"
#include "macsim/Physics.hpp"
#include "macsim/PowerManagement.hpp"
#include "macsim/Preferences.hpp"
#include "macsim/ServiceFaults.hpp"
#include "macsim/SimClock.hpp"
#include "macsim/SimulatedMac.hpp"
#include "macsim/SmartChargeRuntime.hpp"
#include "macsim/ToolOutput.hpp"
#include "macsim/profiles/MacProfile.hpp"
#include "macsim/smc/SMCTelemetry.hpp"
#include "platform/json/JsonFwd.hpp"

// The simulated Mac as one machine: hardware (SMC, battery, adapter, lid) and the Mac-only system
// services derived from it (registry entries, power sources, notify(3), preferences, macOS's own
// charge limit with its private client class, the system report and the power-management tool).
// The machine owns time, the physics and the SMC, and composes the services, each a class of its
// own; it brings the physics up to date around every call that reads or changes them.
// Not thread-safe: the daemon's event loop, or the in-process transport's lock, serialises
// every call. Both run exactly this code.
namespace tw::macsim {

struct MachineConfig {
    MacProfile profile;
    uid_t rootUid = 0;
    double speed = 1.0;
    bool manualTime = false;
};

// How the status writes the Mac's date: UTC to the second, "2026-12-18T13:45:07Z".
std::string utcDateText(std::chrono::system_clock::time_point date);
// That text read back; none for any other text.
std::optional<std::chrono::system_clock::time_point> parseUtcDateText(std::string_view text);

class Machine {
  public:
    explicit Machine(MachineConfig config, SimClock::RealClock realClock = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const MacProfile& profile() const { return config_.profile; }
    uid_t rootUid() const { return config_.rootUid; }
    bool isRoot(uid_t uid) const { return uid == config_.rootUid; }

    // --- time and physics ---
    SimClock& clock() { return clock_; }
    // Brings the physics up to the clock and refreshes every derived reading; cheap when no
    // time passed. Every change below calls it first, so the time before a change is integrated
    // under the demands that held then.
    void update();
    // What every reading below calls first: update(), unless the physics was brought up to date
    // less than a millisecond of real time ago and the clock was not moved since. A burst of
    // readings (a snapshot is a dozen exchanges) then shares one integration step at any speed.
    void catchUp();
    void advance(double seconds);
    // Moves the Mac's date (negative: back); see SimClock::shiftDate.
    void shiftDate(double seconds);
    const BatteryState& battery();
    ChargeDemands demands() const;

    // --- the person's controls (macsim ctl) ---
    void plug(std::optional<AdapterProfile> adapter = std::nullopt);
    void unplug();
    void setAdapter(AdapterProfile adapter);
    void setLevel(double percent);
    void setTemperature(double celsius);
    void setLidClosed(bool closed);
    // Locks or unlocks the user's screen; a change is announced to the Mac's programs. A
    // restarted Mac starts unlocked.
    void setScreenLocked(bool locked);
    bool screenLocked() const { return screenLocked_; }
    void setLoad(double watts);
    void setHealth(double percent);
    void setCycles(int cycles);
    void setCondition(std::optional<std::string> text);
    void setSpeed(double factor);
    void setManualTime();
    ServiceFaults& faults() { return faults_; }

    // --- SMC ---
    SimulatedSMC& smc() { return hardware_.smc(); }
    const SimulatedMac& hardware() const { return hardware_; }
    // The user-client exchange: one 80-byte record in, one out. Writes from a caller that is
    // not the Mac's root are refused as the kernel refuses them.
    std::uint32_t smcCall(const std::uint8_t* input, std::uint8_t* output, uid_t caller);

    // --- registry and power sources ---
    std::optional<OrderedJson> registryProperties(std::string_view className);
    // The same written as text; false (nothing written) where the registry has none.
    bool registryProperties(std::string_view className, platform::json::TextWriter& text);
    std::optional<std::vector<OrderedJson>> powerSourceDescriptions();

    // --- notify(3) ---
    std::uint32_t post(std::string_view name);
    Outbox takeOutbox();

    // --- preferences (domains of the Mac's users) ---
    std::optional<OrderedJson> preference(uid_t user, std::string_view domain,
                                          std::string_view key) const;
    // Applies a synchronisation of `user`'s domain; false when refused (the caller is not
    // root, or a fault). The preferences the Mac keeps are the system's, so only root writes.
    bool synchronizePreferences(uid_t caller, uid_t user, std::string_view domain,
                                const OrderedJson& set, const std::vector<std::string>& remove);

    // --- macOS's own charge limit ---
    const MacOSLimitState& macOSLimit() const { return macOSLimit_.state(); }
    // What the system settings would do: change the limit directly.
    void setMacOSLimit(MacOSLimitState state);
    std::string battlimitListing() const { return macOSLimit_.battlimitListing(); }

    // --- object runtime ---
    std::optional<RuntimeClass> runtimeClass(std::string_view name) const;
    std::optional<std::uint64_t> allocate(std::string_view className);
    // Throws tw::Error for an unknown object or selector (the runtime would crash there).
    MessageReply send(std::uint64_t object, std::string_view selector,
                      const OrderedJson& arguments);

    // --- tools ---
    ToolOutput systemProfiler(const std::vector<std::string>& arguments);
    ToolOutput pmset(const std::vector<std::string>& arguments, uid_t caller);
    // System power settings ("SleepDisabled"); false when refused.
    bool setSystemPowerSetting(std::string_view name, bool value, uid_t caller);
    bool sleepDisabled() const { return power_.sleepDisabled(); }

    // --- sysctl ---
    std::optional<OrderedJson> sysctl(std::string_view name) const;

    // --- lasting state ---
    // What a Mac keeps across a restart of its daemon: the battery's charge, wear and
    // temperature, the cable and adapter, lid and load, macOS's settings (its charge limit and
    // preferences, power settings). The SMC's switches are not kept: they start over, as after
    // a restart of the Mac.
    OrderedJson savedState();
    // Takes what it can use of a saved state (of the same profile) and ignores the rest. Throws
    // tw::Error with a phrase ("the key ... is not a string") when the state is not one at all.
    void restoreState(const OrderedJson& state);

    // --- status for people and tests ---
    // The Mac's date, which the status shows beside its time. The daemon keeps the Mac's
    // calendar (it carries it across runs and publishes it to the Mac's programs); without a
    // source the status leaves the date out.
    void setDateSource(std::function<std::chrono::system_clock::time_point()> source) {
        dateSource_ = std::move(source);
    }
    OrderedJson status();
    // The light as it shows: the byte's colour, or what the firmware picks for "system".
    std::string magSafeLight();

  private:
    void afterChange();
    void changeMacOSLimit(bool enabled);
    void reloadMacOSLimit();

    bool screenLocked_ = false;
    std::function<std::chrono::system_clock::time_point()> dateSource_;
    MachineConfig config_;
    SimClock clock_;
    Physics physics_;
    SimulatedMac hardware_;
    double lastUpdate_ = 0;
    // When update() last integrated, in real time, and the clock's line it followed then.
    std::chrono::steady_clock::time_point lastUpdateReal_{};
    std::uint64_t lastUpdateGeneration_ = 0;
    SMCTelemetry telemetry_;
    ServiceFaults faults_;
    Notifications notifications_;
    // The services hold references to what is declared above them.
    Preferences preferences_;
    MacOSLimit macOSLimit_;
    SmartChargeRuntime runtime_;
    PowerManagement power_;
    MachineReadings readings_;
};

}  // namespace tw::macsim
