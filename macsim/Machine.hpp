#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macsim/Physics.hpp"
#include "macsim/SimClock.hpp"
#include "macsim/SimulatedMac.hpp"
#include "macsim/profiles/MacProfile.hpp"
#include "platform/json/JsonFwd.hpp"

// The simulated Mac as one machine: hardware (SMC, battery, adapter, lid) and the Mac-only system
// services derived from it (registry entries, power sources, notify(3), preferences, macOS's own
// charge limit with its private client class, the system report and the power-management tool).
// Not thread-safe: the daemon's event loop, or the in-process transport's lock, serialises
// every call. Both run exactly this code.
namespace tw::macsim {

struct MachineConfig {
    MacProfile profile;
    uid_t rootUid = 0;
    double speed = 1.0;
    bool manualTime = false;
};

// Faults a test or a person can inject into the Mac's services (SMC faults live with the SMC).
struct ServiceFaults {
    int systemProfilerExitStatus = 0;
    double systemProfilerDelaySeconds = 0;
    std::string systemProfilerOutput = "normal";  // see kSystemProfilerOutputs
    std::optional<SmartChargeClient> smartChargeClient;  // overrides the profile
    std::string misencodedSelector = "isMCLCurrentlyEnabled:";
    bool smartChargeReadError = false;  // reading the limit reports an error
    // Enabling or disabling answers no: "none", "error" (with an error) or "silent" (without).
    std::string smartChargeRefusal = "none";
    bool noBattery = false;             // the registry has no battery entry
    bool noClamshell = false;           // the power-management root has no lid state
    bool powerSourcesUnavailable = false;
    bool noBatteryHealth = false;       // the battery's power source has no health text
    bool preferencesSyncFails = false;
    std::uint32_t notifyPostStatus = 0;  // nonzero: posting fails with it
    bool battlimitUnregistered = false;  // new limits never show in the battlimit listing
    double pmsetDelaySeconds = 0;
    bool operator==(const ServiceFaults&) const = default;
};

// Outputs of the system report a fault can choose.
inline constexpr std::string_view kSystemProfilerOutputs[] = {"normal", "garbage", "wrong-shape",
                                                             "no-health", "no-maximum", "empty"};

// What happened since the last drain, for the daemon to push to subscribers.
struct Outbox {
    std::vector<std::string> notifications;
    bool powerSourcesChanged = false;
};

// One run of a stand-in tool, as the tool process prints it.
struct ToolOutput {
    std::string standardOutput;
    std::string standardError;
    int exitStatus = 0;
    double delaySeconds = 0;  // the tool waits this long before answering
};

// A class of the object runtime as the Mac offers it.
struct RuntimeMethod {
    std::string selector;
    std::string types;
};
struct RuntimeClass {
    std::uint64_t id = 0;
    std::string framework;  // the Mac path of its binary
    std::vector<RuntimeMethod> methods;
};
struct MessageReply {
    std::uint64_t value = 0;
    std::optional<std::string> errorDescription;
};

// macOS's own charge limit as the system keeps it.
struct MacOSLimitState {
    bool enabled = false;
    int limitPercent = 80;
};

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
    // time passed. Every reading below calls it first.
    void update();
    void advance(double seconds);
    const BatteryState& battery();
    ChargeDemands demands() const;

    // --- the person's controls (macsim ctl) ---
    void plug(std::optional<AdapterProfile> adapter = std::nullopt);
    void unplug();
    void setAdapter(AdapterProfile adapter);
    void setLevel(double percent);
    void setTemperature(double celsius);
    void setLidClosed(bool closed);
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
    std::optional<std::vector<OrderedJson>> powerSourceDescriptions();

    // --- notify(3) ---
    std::uint32_t post(std::string_view name);
    Outbox takeOutbox();

    // --- preferences (domains of the Mac's users) ---
    std::optional<OrderedJson> preference(uid_t user, std::string_view domain, std::string_view key) const;
    // Applies a synchronisation of `user`'s domain; false when refused (the caller is not
    // root, or a fault). The preferences the Mac keeps are the system's, so only root writes.
    bool synchronizePreferences(uid_t caller, uid_t user, std::string_view domain, const OrderedJson& set,
                                const std::vector<std::string>& remove);

    // --- macOS's own charge limit ---
    const MacOSLimitState& macOSLimit() const { return macOSLimit_; }
    // What the system settings would do: change the limit directly.
    void setMacOSLimit(MacOSLimitState state);
    std::string battlimitListing() const;

    // --- object runtime ---
    std::optional<RuntimeClass> runtimeClass(std::string_view name) const;
    std::optional<std::uint64_t> allocate(std::string_view className);
    // Throws tw::Error for an unknown object or selector (the runtime would crash there).
    MessageReply send(std::uint64_t object, std::string_view selector, const OrderedJson& arguments);

    // --- tools ---
    ToolOutput systemProfiler(const std::vector<std::string>& arguments);
    ToolOutput pmset(const std::vector<std::string>& arguments, uid_t caller);
    // System power settings ("SleepDisabled"); false when refused.
    bool setSystemPowerSetting(std::string_view name, bool value, uid_t caller);
    bool sleepDisabled() const { return sleepDisabled_; }

    // --- sysctl ---
    std::optional<OrderedJson> sysctl(std::string_view name) const;

    // --- lasting state ---
    // What a Mac keeps across a restart of its daemon: the battery's charge, wear and
    // temperature, the cable and adapter, lid and load, macOS's settings (its charge limit and
    // preferences, power settings). The SMC's switches are not kept: they start over, as after
    // a restart of the Mac.
    OrderedJson savedState();
    // Takes what it can use of a saved state (of the same profile) and ignores the rest.
    void restoreState(const OrderedJson& state);

    // --- status for people and tests ---
    OrderedJson status();
    // The light as it shows: the byte's colour, or what the firmware picks for "system".
    std::string magSafeLight();

private:
    struct PowerSignature {
        int percent = -1;
        bool external = false;
        bool charging = false;
        bool full = false;
        bool cable = false;
        std::optional<int> minutes;
        bool operator==(const PowerSignature&) const = default;
    };

    void afterChange();
    void detectPowerSourceChange();
    PowerSignature signature() const;
    void publishTelemetry();
    void reloadMacOSLimit();
    void registerMacOSLimit();
    void writeMacOSLimitPreferences();
    void changeMacOSLimit(bool enabled);
    SmartChargeClient smartChargeClient() const;
    std::string batteryCondition() const;
    std::string powerSourceHealth() const;
    OrderedJson buildBatteryEntry();
    OrderedJson systemReport();
    std::string pmsetCustomListing() const;
    std::string pmsetBatteryListing();

    MachineConfig config_;
    SimClock clock_;
    Physics physics_;
    SimulatedMac hardware_;
    double lastUpdate_ = 0;
    // Telemetry keys this Mac's SMC has, with the value last written to each (written again
    // only when it changes: every SMC exchange brings the physics up to date first).
    std::vector<std::pair<std::string, std::optional<double>>> telemetry_;
    ServiceFaults faults_;
    std::optional<std::string> conditionOverride_;

    Outbox outbox_;
    std::optional<PowerSignature> lastSignature_;

    // preferences: uid -> domain -> keys
    std::map<uid_t, std::map<std::string, OrderedJson, std::less<>>> preferences_;
    MacOSLimitState macOSLimit_;
    struct LimitEntry {
        int limit;
        bool terminated;
    };
    std::vector<LimitEntry> battlimitEntries_;
    std::optional<MacOSLimitState> registeredLimit_;

    std::map<std::uint64_t, std::string> objects_;  // object id -> class name
    std::uint64_t nextObject_ = 0x600000001000;

    // pmset: per source ("Battery Power", "AC Power") setting -> value
    std::map<std::string, std::map<std::string, int>> pmsetSettings_;
    bool sleepDisabled_ = false;
};

}  // namespace tw::macsim
