#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/battery/BatteryReading.hpp"
#include "platform/Error.hpp"
#include "platform/json/JsonFwd.hpp"
#include "smc/MacChip.hpp"
#include "smc/SMCReading.hpp"

namespace tw::platform::iokit {
class RegistryService;
class PowerSourceService;
}  // namespace tw::platform::iokit
namespace tw::platform::process {
class ProcessRunner;
}

namespace tw::core {

// The reader's failure. It has no sentence of its own: described, it reads as its case name.
class BatteryReadError : public tw::Error {
  public:
    enum class Kind { noBattery };
    explicit BatteryReadError(Kind kind) : tw::Error("noBattery"), kind_(kind) {}
    Kind kind() const { return kind_; }
    bool operator==(const BatteryReadError& other) const { return kind_ == other.kind_; }

  private:
    Kind kind_;
};

// The system's own battery report, cached by the reader.
struct SystemInformationBattery {
    std::optional<std::string> condition;  // already normalised
    std::optional<int> maximumCapacityPercent;
    bool operator==(const SystemInformationBattery&) const = default;
};

// The platform services the reader works through. Defaults are the simulated Mac's; the
// pointers are not owned and must outlive the reader and its background reads.
struct BatteryReaderServices {
    platform::iokit::RegistryService* registry = nullptr;
    platform::iokit::PowerSourceService* powerSources = nullptr;
    platform::process::ProcessRunner* processes = nullptr;
    std::function<Date()> now;
    // Runs a background read (the utility-quality global queue).
    std::function<void(std::function<void()>)> runInBackground;
    // This Mac's chip; none means smc::currentMacChip().
    std::optional<smc::MacChip> chip;

    static BatteryReaderServices system();
};

// Reads a battery snapshot from the registry (always), the SMC (when given one) and the
// system's own battery report (when enabled; read in the background and cached).
class IOKitBatteryReader final : public BatteryReading {
  public:
    static constexpr std::chrono::seconds kReportInterval{3600};
    static constexpr std::chrono::seconds kReportRetryInterval{300};
    static constexpr std::chrono::seconds kToolTimeout{15};

    IOKitBatteryReader(std::shared_ptr<const smc::SMCReading> smc, bool readsSystemInformation,
                       BatteryReaderServices services = BatteryReaderServices::system());
    ~IOKitBatteryReader() override;

    BatterySnapshot read() override;
    std::optional<ConnectorCheck> connectorCheck() override;

    // The cache, for inspection.
    std::optional<SystemInformationBattery> cachedSystemInformation() const;
    Date systemInformationDueAt() const;
    bool systemInformationReading() const;

    // The first entry of the system report holding the battery's health (the whole entry), as
    // the diagnostics export writes it; none on any failure.
    static std::optional<OrderedJson> systemProfilerBatteryHealth(
        platform::process::ProcessRunner& runner);
    static std::optional<OrderedJson> systemProfilerBatteryHealth();

    // The system report: the tool's, completed by the power sources' health text.
    static std::optional<SystemInformationBattery> systemReport(
        platform::process::ProcessRunner& runner,
        platform::iokit::PowerSourceService& powerSources);
    // The tool's JSON output, read for condition and maximum capacity; none when neither is there.
    static std::optional<SystemInformationBattery> parseSystemProfiler(std::string_view output);

  private:
    struct Cache;

    std::optional<SystemInformationBattery> systemInformation(Date now, smc::MacChip chip);
    std::optional<double> smcNumber(std::string_view key) const;

    std::shared_ptr<const smc::SMCReading> smc_;
    bool readsSystemInformation_;
    BatteryReaderServices services_;
    std::shared_ptr<Cache> cache_;
};

}  // namespace tw::core
