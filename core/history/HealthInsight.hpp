#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/history/BatterySample.hpp"
#include "core/history/CapacitySteps.hpp"
#include "core/time/Calendar.hpp"
#include "core/util/CaseEnum.hpp"
#include "platform/time/Date.hpp"

namespace tw::core {

// Time spent in conditions that wear the battery, over a list of samples. Each pair of
// neighbouring samples adds the time between them (gaps capped at two minutes), judged by the
// earlier sample of the pair.
struct WearFactors {
    double recordedHours = 0;
    double warmHours = 0;           // at or above the warm threshold
    double warmChargingHours = 0;   // warm and charging
    double highChargeHours = 0;     // at 95 % or more
    double heldBelowFullHours = 0;  // plugged in, below 100 % and not charging
    std::int64_t cyclesAdded = 0;

    static constexpr std::int64_t highChargePercent = 95;
    static constexpr double maxGapSeconds = 120;
    static constexpr double heatShare = 0.10;
    static constexpr double highChargeShare = 0.25;

    WearFactors() = default;
    WearFactors(const std::vector<BatterySample>& samples, double warmThreshold);

    // Warm for a tenth of the recorded time or more.
    bool heatWearing() const;
    // At high charge for a quarter of the recorded time or more.
    bool highChargeWearing() const;

    bool operator==(const WearFactors&) const = default;
};

// Why macOS's health figure changed.
struct HealthCause : CaseEnum<HealthCause> {
    // The battery re-measured its capacity, and this step explains the change.
    struct Remeasured {
        CapacityStep step;
        bool operator==(const Remeasured&) const = default;
    };
    // Fewer than three days of readings.
    struct NotEnoughHistory {
        bool operator==(const NotEnoughHistory&) const = default;
    };
    // Neither the capacity nor macOS's figure moved.
    struct Unchanged {
        bool operator==(const Unchanged&) const = default;
    };
    // macOS's figure moved with no capacity step to explain it.
    struct GradualWear {
        bool operator==(const GradualWear&) const = default;
    };

    using Case = std::variant<Remeasured, NotEnoughHistory, Unchanged, GradualWear>;
    static constexpr CaseNames<Case> caseNames{"remeasured", "notEnoughHistory", "unchanged",
                                               "gradualWear"};
    Case value = NotEnoughHistory{};

    HealthCause() = default;
    HealthCause(Case value) : value(std::move(value)) {}

    static HealthCause remeasured(const CapacityStep& step) { return {Remeasured{step}}; }
    static HealthCause notEnoughHistory() { return {NotEnoughHistory{}}; }
    static HealthCause unchanged() { return {Unchanged{}}; }
    static HealthCause gradualWear() { return {GradualWear{}}; }
};

// Whether the way the Mac is used wears the battery faster than needed.
struct HealthVerdict {
    struct WearingFaster {
        bool heat = false;
        bool highCharge = false;
        bool operator==(const WearingFaster&) const = default;
    };
    struct Good {
        bool operator==(const Good&) const = default;
    };

    using Case = std::variant<WearingFaster, Good>;
    Case value = Good{};

    static HealthVerdict wearingFaster(bool heat, bool highCharge) {
        return {WearingFaster{heat, highCharge}};
    }
    static HealthVerdict good() { return {Good{}}; }

    template <class T>
    const T* as() const {
        return std::get_if<T>(&value);
    }

    bool operator==(const HealthVerdict&) const = default;
};

// Why macOS's health figure moved over the last 30 days, and how the battery was treated.
struct HealthInsight {
    HealthCause cause;
    std::optional<MacOSHealthChange> macOSChange;  // the change being explained, when there is one
    WearFactors factors;
    std::optional<Date> firstDay;  // start of the day of the first sample

    static constexpr double window = 2'592'000;  // seconds of history the insight looks at
    static constexpr int minimumDays = 3;
    static constexpr int stepLagDays = 14;  // how long before the change a step may lie

    HealthInsight() = default;
    // `samples` ascending in time; the calendar decides where days begin.
    HealthInsight(const std::vector<BatterySample>& samples, const Calendar& calendar,
                  double warmThreshold);

    // None without enough history or without recorded time.
    std::optional<HealthVerdict> verdict() const;

    bool operator==(const HealthInsight&) const = default;
};

}  // namespace tw::core
