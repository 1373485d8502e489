#pragma once

// The rules of the overview's four small live charts, kept apart from their widgets: the time
// range that follows the newest reading, the temperature scale and heat alert, the legend texts
// of the power card, the lines of the energy card and when the day card needs rebuilding.

#include <QString>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Tidewarden/ui/dashboard/charts/ChartScale.hpp"
#include "Tidewarden/ui/design/Color.hpp"
#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeDecision.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/energy/AppEnergyUsage.hpp"
#include "core/history/BatterySample.hpp"
#include "core/live/SystemSample.hpp"
#include "core/live/TimedRing.hpp"
#include "platform/time/Date.hpp"

namespace tw::dashboard {

// The fixed colours of the live series: the Mac's own draw, power from the charger and the
// battery's temperature; made once.
struct LiveColors {
    static const design::Color& mac();
    static const design::Color& charger();
    static const design::Color& temperature();
};

// A value that is not a number is no reading: the line breaks there (two such points count as
// equal, so a plot with a break compares equal to itself).
struct LivePoint {
    Date time{};
    double value = 0;
    bool operator==(const LivePoint& other) const {
        return time == other.time &&
               (value == other.value || (std::isnan(value) && std::isnan(other.value)));
    }
};

struct DateRange {
    Date start{};
    Date end{};
    bool operator==(const DateRange&) const = default;
};

// One line of a small chart: its name (legend label), colour, points ascending by time and the
// current value shown in the legend.
struct MiniSeries {
    QString name;
    design::Color color;
    std::vector<LivePoint> points;
    std::optional<QString> current;
    bool operator==(const MiniSeries&) const = default;
};

// The live cards' time range for a window of `windowSeconds`: it ends at the newest reading (or
// `now` without one) and reaches back to the first reading of the window, but never less than
// 30 seconds nor more than the window.
DateRange liveChartDomain(const core::TimedRing<core::SystemSample>& system,
                          std::optional<Date> latest, Date now, double windowSeconds);

// The temperature card's scale: always 20…45 °C at least, widened 2 °C beyond the readings;
// 18…47 without readings. Unknown readings (not finite) are skipped.
ValueRange temperatureYDomain(std::span<const double> temperatures);

// Whether the temperature card shows its value in the danger colour: only with a snapshot, when
// Heat Guard is pausing charging or the battery is at or above the warm threshold. An unknown
// temperature (NaN) is never at or above it.
bool heatAlert(const std::optional<core::BatterySnapshot>& snapshot,
               const std::optional<core::ChargeStatus>& status,
               const core::ChargeSettings& settings);

// The legend values of the power card's "Mac", "Charger" and "Battery" lines; all none without
// a snapshot. The battery's figure carries its sign ("+2.0 W", "-3.3 W") and reads "0.0 W"
// below 0.05 W; an unplugged charger reads "Off".
struct PowerCurrents {
    std::optional<QString> mac;
    std::optional<QString> charger;
    std::optional<QString> battery;
};
PowerCurrents powerCurrents(const std::optional<core::BatterySnapshot>& snapshot);
PowerCurrents powerCurrents(const core::PowerFlow& flow, bool pluggedIn);

// The power card's three lines from the readings, each taking the readings that have its value.
std::vector<MiniSeries> powerSeries(
    std::span<const core::TimedRing<core::SystemSample>::Point> readings,
    const PowerCurrents& currents);

// The energy card's lines: one per row with a colour, in the rows' order (largest first), at most
// one per colour; a trend point without the row's id counts as 0. The lines and `total` (the sum
// over every row) are in watts while the rows have watts readings, else in percent of a
// processor, as the energy list beside the chart shows them (core::measuresWatts).
struct EnergyLines {
    std::vector<MiniSeries> series;
    double total = 0;
    bool watts = true;
};
using EnergyTrendPoint = core::TimedRing<std::map<std::string, double>>::Point;
EnergyLines energyLines(std::span<const core::AppEnergyUsage> rows,
                        const std::map<std::string, design::Color>& colors,
                        std::span<const EnergyTrendPoint> trend);

// The day card's inputs, compared cheaply: equal limits, equal levels, equal sample counts and
// equal last timestamps. Samples are compared no further.
// The line breaks where neighbouring samples lie more than `gapSeconds` apart (historyPoints).
struct BatteryDayChart {
    std::vector<core::BatterySample> samples;
    int limit = 80;
    std::optional<int> percent;
    double gapSeconds = std::numeric_limits<double>::infinity();

    bool operator==(const BatteryDayChart& other) const;
};

// The day card's time range at `now`: the last 24 hours at most, the last hour at least, else
// from the first sample.
DateRange batteryDayDomain(const std::vector<core::BatterySample>& samples, Date now);

}  // namespace tw::dashboard
