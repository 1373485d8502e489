/*
 * Builds a battery snapshot from the SMC, the I/O registry and the system report tool. A read
 * takes SMC figures first where they are plausible and falls back to the registry, converting
 * units on the way. Condition and maximum capacity come from a slower report that runs in the
 * background; a read starts it when due and uses whatever the shared cache holds at that moment.
 * The cache has its own lock and may be let go while a report is still running, so background work
 * must reach it through a weak pointer. The connector check skips all this and asks the SMC alone.
 */
#include "core/battery/IOKitBatteryReader.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/dispatch/Clock.hpp"
#include "platform/iokit/PowerSources.hpp"
#include "platform/iokit/Registry.hpp"
#include "platform/mac/MacNames.hpp"
#include "platform/process/Process.hpp"
#include "smc/SMCKeys.hpp"

namespace tw::core {

using platform::iokit::Dictionary;
namespace keys = smc::SMCKeys;
namespace names = platform::mac::names;

namespace {

// Readings outside these ranges are the SMC's way of saying it has none.
constexpr double kMaxPlausibleCurrentmA = 20000;
// These two bounds are in millivolts, while the charger threshold below is in volts.
constexpr double kMinPlausibleVoltagemV = 5000;
constexpr double kMaxPlausibleVoltagemV = 20000;
constexpr double kMinPlausibleCelsius = 1;
constexpr double kMaxPlausibleCelsius = 100;
constexpr double kChargerPresentVolts = 4.5;
constexpr std::int64_t kNoEstimate = 65535;
constexpr double kZeroCelsiusInKelvin = 273.15;

// Numbers of the registry: a number gives its integer value (fractions cut off); Booleans and
// everything else are no number.
std::optional<std::int64_t> integerOf(const Dictionary& value) {
    // Must come before the signed test, which also accepts unsigned numbers. Values above the
    // signed range wrap to negatives, which recovers a negative current stored as unsigned:
    // 18446744073709551116 becomes -500.
    if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        // The upper limit stays a little below the 64-bit maximum, because that maximum rounds up
        // as a double and converting an out-of-range double to an integer is undefined.
        d = std::clamp(d, double(std::numeric_limits<std::int64_t>::min()), 9.2e18);
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// The pointer leads into the given dictionary and is valid only as long as that dictionary lives
// unchanged.
const Dictionary* entry(const Dictionary& dictionary, std::string_view key) {
    if (!dictionary.is_object()) return nullptr;
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &*it;
}

std::optional<std::string> stringOf(const Dictionary& dictionary, std::string_view key) {
    const Dictionary* v = entry(dictionary, key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

// Values beyond the range of int stick to the nearest limit instead of wrapping.
int toInt(std::int64_t v) {
    return int(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max()));
}

// Minutes as the battery estimates them: 65535 and non-positive values mean "no estimate".
std::optional<int> minutesOf(std::optional<std::int64_t> v) {
    // A value of 90 stays 90; 0, -1 and 65535 give nothing.
    if (!v || *v == kNoEstimate || *v <= 0) return std::nullopt;
    return toInt(*v);
}

// In a dictionary its own entry first, then its values in order; in an array its elements.
const Dictionary* deepSearch(const Dictionary& value, std::string_view key) {
    if (value.is_object()) {
        auto it = value.find(key);
        if (it != value.end()) return &*it;
        // Depth first: a match nested in an early value wins over a shallower one in a later
        // value.
        for (const auto& item : value) {
            if (const Dictionary* found = deepSearch(item, key)) return found;
        }
    } else if (value.is_array()) {
        for (const auto& item : value) {
            if (const Dictionary* found = deepSearch(item, key)) return found;
        }
    }
    return nullptr;
}

// Accepts a number or a text such as "87%", from which the digits are kept and give 87.
std::optional<int> maximumCapacityOf(const Dictionary* value) {
    if (!value) return std::nullopt;
    if (value->is_number()) {
        auto i = integerOf(*value);
        return i ? std::optional<int>(toInt(*i)) : std::nullopt;
    }
    if (value->is_string()) {
        std::string digits;
        for (char c : value->get<std::string>()) {
            if (c >= '0' && c <= '9') digits.push_back(c);
        }
        // More than three digits cannot be a percentage, and the limit also keeps std::stoi from
        // overflowing.
        if (digits.empty() || digits.size() > 3) return std::nullopt;
        return std::stoi(digits);
    }
    return std::nullopt;
}

// Runs the system report tool; its output only when it ran and exited with status 0.
std::optional<std::string> runSystemProfiler(platform::process::ProcessRunner& runner) {
    platform::process::Request request;
    request.executable = std::string(names::systemProfilerPath);
    request.arguments = {std::string(names::powerDataType), "-json"};
    request.timeout = IOKitBatteryReader::kToolTimeout;
    auto result = runner.run(request);
    if (!result.started || result.timedOut || !result.exitedNormally ||
        result.terminationStatus != 0) {
        return std::nullopt;
    }
    return result.output;
}

std::optional<Dictionary> powerDataArray(std::string_view output) {
    // With exceptions switched off, output that is not JSON comes back as a discarded value
    // instead of throwing.
    Dictionary json = Dictionary::parse(output, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto it = json.find(names::powerDataType);
    if (it == json.end() || !it->is_array()) return std::nullopt;
    return *it;
}

}  // namespace

// Shared between the reader and a running report. The lock guards the other three fields.
struct IOKitBatteryReader::Cache {
    mutable std::mutex lock;  // systemInformationLock
    std::optional<SystemInformationBattery> cached;
    // The earliest possible date makes a report due at the first read.
    Date dueAt = Date::min();
    // True while a report is under way, so that later reads do not start a second one.
    bool reading = false;
};

// The services hold plain pointers, so the registry and power sources are static: they must
// outlive the readers that use them and any report still running.
BatteryReaderServices BatteryReaderServices::system() {
    static platform::iokit::MacRegistry registry;
    static platform::iokit::MacPowerSources powerSources;
    BatteryReaderServices s;
    s.registry = &registry;
    s.powerSources = &powerSources;
    s.processes = &platform::process::systemProcessRunner();
    // The Mac's date where the Mac keeps one of its own (a simulated Mac running fast).
    s.now = [] { return platform::dispatch::defaultClock()->date(); };
    // The thread is detached and nobody waits for it, so the work may not assume that the reader
    // still exists.
    s.runInBackground = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    return s;
}

IOKitBatteryReader::IOKitBatteryReader(std::shared_ptr<const smc::SMCReading> smc,
                                       bool readsSystemInformation, BatteryReaderServices services)
    : smc_(std::move(smc)),
      readsSystemInformation_(readsSystemInformation),
      services_(std::move(services)),
      cache_(std::make_shared<Cache>()) {}

IOKitBatteryReader::~IOKitBatteryReader() = default;

// A missing SMC, an unknown key and a failed read all give no value, which lets callers fall back
// to another source without handling errors.
std::optional<double> IOKitBatteryReader::smcNumber(std::string_view key) const {
    if (!smc_ || !smc_->hasKey(key)) return std::nullopt;
    try {
        return smc_->read(key).numericValue();
    } catch (const tw::Error&) {
        return std::nullopt;
    }
}

// Fails only where the registry has no battery dictionary; other missing figures get a fallback, a
// default or stay empty. The order matters towards the end: the switched-off check needs the plug
// state, current and adapter power already filled in.
BatterySnapshot IOKitBatteryReader::read() {
    auto properties =
        services_.registry->copyMatchingProperties(platform::iokit::kSmartBatteryClass);
    if (!properties || !properties->is_object())
        throw BatteryReadError(BatteryReadError::Kind::noBattery);
    const Dictionary& battery = *properties;

    // The lid counts as open when the registry does not say otherwise.
    bool lidClosed = false;
    if (auto root = services_.registry->copyMatchingProperties(platform::iokit::kRootDomainClass)) {
        const Dictionary* lid = entry(*root, "AppleClamshellState");
        if (lid && lid->is_boolean()) lidClosed = lid->get<bool>();
    }

    const Date now = services_.now();
    const smc::MacChip chip = services_.chip.value_or(smc::currentMacChip());
    const bool intel = chip == smc::MacChip::intel;
    // Asks for the cached report and may start a new one, whose result then shows up in a later
    // read.
    const auto information = systemInformation(now, chip);

    // Static, so that the reference below stays valid when the battery has no nested dictionary.
    static const Dictionary kEmpty = Dictionary::object();
    const Dictionary* dataEntry = entry(battery, "BatteryData");
    const Dictionary& data = (dataEntry && dataEntry->is_object()) ? *dataEntry : kEmpty;
    // The top level wins over the nested data. A key that is present there but holds no number
    // gives nothing; the nested entry is not tried then.
    auto integer = [&](std::string_view key) -> std::optional<std::int64_t> {
        if (const Dictionary* v = entry(battery, key)) return integerOf(*v);
        if (const Dictionary* v = entry(data, key)) return integerOf(*v);
        return std::nullopt;
    };
    // Looks at the top level only; a nonzero number counts as true, a missing key as false.
    auto flag = [&](std::string_view key) {
        const Dictionary* v = entry(battery, key);
        if (!v) return false;
        if (v->is_boolean()) return v->get<bool>();
        if (v->is_number()) return v->get<double>() != 0;
        return false;
    };

    BatterySnapshot s;
    s.timestamp = now;

    const std::int64_t cur = integer("CurrentCapacity").value_or(0);
    // With a default maximum of 100 the current figure passes through as a percentage. Otherwise
    // 4000 of 5000 gives 80.
    const std::int64_t max = integer("MaxCapacity").value_or(100);
    s.percent = max >= 1 ? toInt(std::llround(double(cur) / double(max) * 100.0)) : toInt(cur);
    // On Intel the plain capacities stand in for missing raw ones; on other chips a missing raw
    // figure becomes 0.
    s.currentCapacity = toInt(integer("AppleRawCurrentCapacity").value_or(intel ? cur : 0));
    s.maxCapacity = toInt(integer("AppleRawMaxCapacity").value_or(intel ? max : 0));
    // For example 4321 of 5000 gives 86.42; without a raw maximum the rounded percentage is used,
    // which also avoids dividing by zero.
    s.rawPercent = s.maxCapacity >= 1 ? double(s.currentCapacity) / double(s.maxCapacity) * 100.0
                                      : double(s.percent);
    s.designCapacity = toInt(integer("DesignCapacity").value_or(0));
    // Falls back to the raw maximum, which therefore has to be set before this line.
    s.nominalCapacity = toInt(integer("NominalChargeCapacity").value_or(s.maxCapacity));

    // The adapter's input voltage answers both "is a charger there" and the adapter's power;
    // one reading serves both.
    const auto adapterVolts = smcNumber(keys::adapterVoltage);
    // Either source is enough: the registry's flag, or an adapter input of at least 4.5 V.
    s.isPluggedIn =
        flag("ExternalConnected") || (adapterVolts && *adapterVolts >= kChargerPresentVolts);
    s.isCharging = flag("IsCharging");
    s.isFullyCharged = flag("FullyCharged");

    // Milliamperes become amperes with the sign kept: -1500 gives -1.5, a discharge. A value that
    // is not a number fails the comparison and leads to the registry as well.
    if (auto current = smcNumber(keys::batteryCurrent);
        current && std::fabs(*current) < kMaxPlausibleCurrentmA) {
        s.amperageA = *current / 1000.0;
    } else {
        auto registryCurrent = integer("InstantAmperage");
        if (!registryCurrent) registryCurrent = integer("Amperage");
        s.amperageA = double(registryCurrent.value_or(0)) / 1000.0;
    }

    // An SMC value of 12000 lies within the bounds and gives 12 V; one of 0 is refused and the
    // registry's voltage is used.
    if (auto voltage = smcNumber(keys::batteryVoltage);
        voltage && *voltage >= kMinPlausibleVoltagemV && *voltage <= kMaxPlausibleVoltagemV) {
        s.voltageV = *voltage / 1000.0;
    } else {
        s.voltageV = double(integer("Voltage").value_or(0)) / 1000.0;
    }

    auto plausible = [](double c) {
        return c >= kMinPlausibleCelsius && c <= kMaxPlausibleCelsius;
    };
    if (auto t = smcNumber(keys::batteryTemperature); t && plausible(*t)) {
        s.temperatureC = *t;
    } else if (auto v = integer("VirtualTemperature"); v && plausible(double(*v) / 100.0)) {
        // Hundredths of a degree: 3050 gives 30.5 °C.
        s.temperatureC = double(*v) / 100.0;
    } else if (auto t = integer("Temperature")) {
        // Intel counts in hundredths of a degree Celsius, the others in tenths of a kelvin: 3031
        // gives 303.1 - 273.15 = 29.95 °C.
        s.temperatureC = intel ? double(*t) / 100.0 : double(*t) / 10.0 - kZeroCelsiusInKelvin;
    } else {
        // No source gave a temperature. A made-up 0 °C (or −273.15 °C on Apple silicon) would
        // reach the history and the heat check as if measured; not a number is ignored there.
        s.temperatureC = std::numeric_limits<double>::quiet_NaN();
    }

    s.cycleCount = toInt(integer("CycleCount").value_or(0));
    if (auto d = integer("DesignCycleCount9C")) s.designCycleCount = toInt(*d);
    s.timeToFullMinutes = minutesOf(integer("AvgTimeToFull"));
    if (information) s.condition = information->condition;
    // The report's own percentage comes first. The Intel estimate needs a maximum above 100, since
    // a smaller figure may be a percentage and not a capacity; 4500 of 5000 gives 90, and the
    // result is capped at 100.
    if (information && information->maximumCapacityPercent) {
        s.macOSHealthPercent = information->maximumCapacityPercent;
    } else if (intel && max >= 101 && s.designCapacity >= 1) {
        s.macOSHealthPercent =
            std::min(toInt(std::llround(double(max) / s.designCapacity * 100.0)), 100);
    }
    s.serial = stringOf(battery, "Serial");
    s.lidClosed = lidClosed;

    // Without a connected charger the adapter stays empty, even if the registry still holds
    // details of one.
    if (s.isPluggedIn) {
        const Dictionary* details = entry(battery, "AdapterDetails");
        if (details && details->is_object()) {
            // Missing or non-numeric entries count as 0, and fractions are cut off by integerOf.
            auto number = [&](std::string_view key) -> double {
                const Dictionary* v = entry(*details, key);
                if (!v) return 0;
                auto i = integerOf(*v);
                return i ? double(*i) : 0.0;
            };
            AdapterInfo adapter;
            adapter.watts = toInt(std::int64_t(number("Watts")));
            // The registry's millivolts and milliamperes become volts and amperes: 20000 gives 20
            // V.
            adapter.voltageV = number("AdapterVoltage") / 1000.0;
            adapter.currentA = number("Current") / 1000.0;
            adapter.name = stringOf(*details, "Name");
            adapter.manufacturer = stringOf(*details, "Manufacturer");
            adapter.serial = stringOf(*details, "SerialString");
            adapter.firmware = stringOf(*details, "FwVersion");
            s.adapter = adapter;
        }
    }

    s.systemPowerW = smcNumber(keys::systemPower);
    // Needs both factors, for example 20 V times 3 A is 60 W. If either is missing the power stays
    // unknown rather than 0, so the adapter is not taken for switched off.
    if (s.isPluggedIn && adapterVolts) {
        if (auto amps = smcNumber(keys::adapterCurrent)) s.adapterPowerW = *adapterVolts * *amps;
    }

    // The gauge's time to empty counts while the battery powers the Mac: on battery, and with the
    // cable in but the adapter switched off (a discharge at the cable), when a Mac's gauge goes on
    // estimating it. While the adapter runs the Mac the registry's figure means nothing.
    if (!s.isPluggedIn || adapterSwitchedOff(s)) {
        // The averaged estimate comes first; if it is missing, 65535 or not positive, the second
        // figure is tried under the same rules.
        s.timeToEmptyMinutes = minutesOf(integer("AvgTimeToEmpty"));
        if (!s.timeToEmptyMinutes) s.timeToEmptyMinutes = minutesOf(integer("TimeRemaining"));
    }
    return s;
}

// Returns what the cache holds now and starts a new report if one is due and none is running.
std::optional<SystemInformationBattery> IOKitBatteryReader::systemInformation(Date now,
                                                                              smc::MacChip chip) {
    if (!readsSystemInformation_) return std::nullopt;
    // The lock is still held while the work is handed over, and the work takes the same lock. The
    // background service must therefore run it on another thread or later, not inside the call.
    std::lock_guard lock(cache_->lock);
    if (now >= cache_->dueAt && !cache_->reading && services_.runInBackground) {
        cache_->reading = true;
        // The work captures copies and a weak pointer but not the reader itself, so the reader can
        // be destroyed while the tool runs.
        std::weak_ptr<Cache> weak = cache_;
        auto* runner = services_.processes;
        auto* powerSources = services_.powerSources;
        auto clock = services_.now;
        services_.runInBackground([weak, runner, powerSources, clock, chip] {
            std::optional<SystemInformationBattery> report;
            // Runs before the lock is taken, so that reads are not held up while the tool works.
            if (runner && powerSources) report = systemReport(*runner, *powerSources);
            auto cache = weak.lock();
            if (!cache) return;  // the reader is gone
            std::lock_guard lock(cache->lock);
            std::chrono::seconds interval = kReportRetryInterval;
            // A failed report keeps the previous one in the cache and only sets the retry
            // interval.
            if (report) {
                cache->cached = report;
                // On Apple silicon a report without the maximum capacity is kept but asked for
                // again after the retry interval; on other chips it counts as complete.
                bool missingMaximum = !report->maximumCapacityPercent;
                interval = missingMaximum && chip == smc::MacChip::appleSilicon
                               ? kReportRetryInterval
                               : kReportInterval;
            }
            // The interval counts from the end of the report, by the clock and not by the date of
            // the read that started it. Clearing the flag under the same lock lets the next due
            // read start again.
            cache->dueAt = clock() + interval;
            cache->reading = false;
        });
    }
    return cache_->cached;
}

// Unlike systemInformation(), this only looks at the cache and does not start a report.
std::optional<SystemInformationBattery> IOKitBatteryReader::cachedSystemInformation() const {
    std::lock_guard lock(cache_->lock);
    return cache_->cached;
}

Date IOKitBatteryReader::systemInformationDueAt() const {
    std::lock_guard lock(cache_->lock);
    return cache_->dueAt;
}

bool IOKitBatteryReader::systemInformationReading() const {
    std::lock_guard lock(cache_->lock);
    return cache_->reading;
}

// One of the two values is enough for a result; output with neither counts as no report.
std::optional<SystemInformationBattery> IOKitBatteryReader::parseSystemProfiler(
    std::string_view output) {
    auto array = powerDataArray(output);
    if (!array) return std::nullopt;
    SystemInformationBattery parsed;
    if (const Dictionary* health = deepSearch(*array, "sppower_battery_health");
        health && health->is_string()) {
        parsed.condition = BatteryCondition::normalized(health->get<std::string>());
    }
    parsed.maximumCapacityPercent =
        maximumCapacityOf(deepSearch(*array, "sppower_battery_health_maximum_capacity"));
    if (!parsed.condition && !parsed.maximumCapacityPercent) return std::nullopt;
    return parsed;
}

// The tool's condition wins. Without one, the power sources are asked for it and any maximum
// capacity the tool did give is kept alongside.
std::optional<SystemInformationBattery> IOKitBatteryReader::systemReport(
    platform::process::ProcessRunner& runner, platform::iokit::PowerSourceService& powerSources) {
    std::optional<SystemInformationBattery> parsed;
    if (auto output = runSystemProfiler(runner)) parsed = parseSystemProfiler(*output);
    if (parsed && parsed->condition) return parsed;

    if (auto sources = powerSources.copyPowerSourceDescriptions()) {
        for (const auto& description : *sources) {
            auto type = stringOf(description, platform::iokit::kPowerSourceTypeKey);
            if (!type || *type != platform::iokit::kInternalBatteryType) continue;
            if (auto health = stringOf(description, platform::iokit::kBatteryHealthKey)) {
                if (auto condition = BatteryCondition::normalized(*health)) {
                    return SystemInformationBattery{
                        condition, parsed ? parsed->maximumCapacityPercent : std::nullopt};
                }
            }
            // Reached when the internal battery has no usable health text; later entries are not
            // tried.
            break;  // only the first internal battery counts
        }
    }
    // A maximum capacity without a condition is still worth returning.
    if (parsed && parsed->maximumCapacityPercent)
        return SystemInformationBattery{std::nullopt, parsed->maximumCapacityPercent};
    return std::nullopt;
}

std::optional<OrderedJson> IOKitBatteryReader::systemProfilerBatteryHealth() {
    return systemProfilerBatteryHealth(platform::process::systemProcessRunner());
}

// Returns the whole list item that holds the health entry at any depth, with its texts as the tool
// wrote them, not normalized.
std::optional<OrderedJson> IOKitBatteryReader::systemProfilerBatteryHealth(
    platform::process::ProcessRunner& runner) {
    auto output = runSystemProfiler(runner);
    if (!output) return std::nullopt;
    auto array = powerDataArray(*output);
    if (!array) return std::nullopt;
    // The whole list is checked before the search, so a wrong element refuses the list even when
    // it comes after a match.
    for (const auto& item : *array) {
        if (!item.is_object()) return std::nullopt;  // the list must hold dictionaries only
    }
    for (const auto& item : *array) {
        if (deepSearch(item, "sppower_battery_health")) return item;
    }
    return std::nullopt;
}

// Gives nothing only when there is no SMC at all; a failed voltage read counts as no charger
// connected.
std::optional<ConnectorCheck> IOKitBatteryReader::connectorCheck() {
    if (!smc_) return std::nullopt;
    ConnectorCheck check;
    try {
        auto volts = smc_->read(keys::adapterVoltage).numericValue();
        check.chargerConnected = volts && *volts >= kChargerPresentVolts;
    } catch (const tw::Error&) {
        check.chargerConnected = false;
    }
    // The light is optional: a missing key, a failed read or an empty value leaves it unset and
    // does not affect the charger result.
    if (smc_->hasKey(keys::magSafeLED)) {
        try {
            auto value = smc_->read(keys::magSafeLED);
            if (!value.bytes.empty()) check.led = value.bytes.front();
        } catch (const tw::Error&) {
        }
    }
    return check;
}

}  // namespace tw::core
