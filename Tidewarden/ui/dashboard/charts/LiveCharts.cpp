/*
 * Works out the time ranges, scales, colours, legend texts and lines of the small live charts from
 * plain values, without touching a widget. The two time range functions hold the start between a
 * shortest and a longest span before the end. The texts from powerCurrents are handed to
 * powerSeries, which attaches them to its lines. Apart from colours that are created on first use,
 * nothing is kept between calls.
 */
#include "Tidewarden/ui/dashboard/charts/LiveCharts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Tone.hpp"

namespace tw::dashboard {
namespace {

constexpr double kShortestLiveSpan = 30;

QString watts(const char* format, double value) {
    if (value == 0) value = 0;  // a flow of -0 W reads "0.0 W"
    return QString::fromStdString(present::formatNumber(format, value));
}

}  // namespace

DateRange liveChartDomain(const core::TimedRing<core::SystemSample>& system,
                          std::optional<Date> latest, Date now, double windowSeconds) {
    const Date end = latest.value_or(now);
    const auto readings = system.points(windowSeconds, end);
    const Date first = readings.empty() ? end : readings.front().time;
    // The inner min enforces the shortest span and the outer max the window. With a window of 300
    // s, a first reading 10 s before the end gives a start 30 s before it, and one 200 s before
    // the end is used as it is. A window of 20 s wins over the 30 s minimum.
    const Date start = std::max(addSeconds(end, -windowSeconds),
                                std::min(first, addSeconds(end, -kShortestLiveSpan)));
    return {start, end};
}

ValueRange temperatureYDomain(std::span<const double> temperatures) {
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    for (double t : temperatures) {
        if (!std::isfinite(t)) continue;
        lowest = std::min(lowest, t);
        highest = std::max(highest, t);
    }
    // The lowest value is still infinite when no finite reading was found, which covers an empty
    // list and one of unknown readings alike.
    if (!std::isfinite(lowest)) return {18, 47};
    // Readings of 30 and 44 give 20 to 46: 28 does not lower the bottom below 20, but 46 exceeds
    // the usual top of 45.
    return {std::min(lowest - 2, 20.0), std::max(highest + 2, 45.0)};
}

bool heatAlert(const std::optional<core::BatterySnapshot>& snapshot,
               const std::optional<core::ChargeStatus>& status,
               const core::ChargeSettings& settings) {
    if (!snapshot) return false;
    return settings.isWarm(status, snapshot->temperatureC);
}

PowerCurrents powerCurrents(const core::PowerFlow& flow, bool pluggedIn) {
    PowerCurrents out;
    out.mac = watts("%.1f W", flow.systemLoadW);
    out.charger = pluggedIn ? watts("%.1f W", flow.adapterInW) : QStringLiteral("Off");
    // Without this cut-off, the signed format would turn 0.04 into "+0.0 W" and -0.04 into "-0.0
    // W".
    out.battery =
        std::abs(flow.batteryW) < 0.05 ? QStringLiteral("0.0 W") : watts("%+.1f W", flow.batteryW);
    return out;
}

const design::Color& LiveColors::mac() {
    // Created on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const design::Color color = design::Palette::accent();
    return color;
}

const design::Color& LiveColors::charger() {
    static const design::Color color(0x9353D3, 0xA66DE0);
    return color;
}

const design::Color& LiveColors::temperature() {
    static const design::Color color(0xF5A524, 0xF7B750);
    return color;
}

PowerCurrents powerCurrents(const std::optional<core::BatterySnapshot>& snapshot) {
    if (!snapshot) return {};
    return powerCurrents(core::PowerFlow(*snapshot), snapshot->isPluggedIn);
}

std::vector<MiniSeries> powerSeries(
    std::span<const core::TimedRing<core::SystemSample>::Point> readings,
    const PowerCurrents& currents) {
    MiniSeries mac{QStringLiteral("Mac"), LiveColors::mac(), {}, currents.mac};
    MiniSeries charger{QStringLiteral("Charger"), LiveColors::charger(), {}, currents.charger};
    MiniSeries battery{
        QStringLiteral("Battery"), design::Color(0x17C964, 0x17C964), {}, currents.battery};
    for (const auto& reading : readings) {
        const auto& s = reading.value;
        // The three values are tested one by one, so the lines may differ in their number of
        // points. A missing value adds no point at all, whereas a NaN would be added and break the
        // line.
        if (s.systemPowerW) mac.points.push_back({reading.time, *s.systemPowerW});
        if (s.adapterPowerW) charger.points.push_back({reading.time, *s.adapterPowerW});
        if (s.batteryPowerW) battery.points.push_back({reading.time, *s.batteryPowerW});
    }
    return {std::move(mac), std::move(charger), std::move(battery)};
}

EnergyLines energyLines(std::span<const core::AppEnergyUsage> rows,
                        const std::map<std::string, design::Color>& colors,
                        std::span<const EnergyTrendPoint> trend) {
    EnergyLines out;
    out.watts = core::measuresWatts(rows);
    for (const auto& row : rows) {
        // The total is added up before the colour check below, so rows without a line still count.
        // In watts mode a row without a watts reading adds nothing: 3 W, unknown and 2 W make 5 W.
        if (!out.watts) {
            out.total += row.cpuPercent;
        } else if (row.watts) {
            out.total += *row.watts;
        }
        const auto color = colors.find(row.id);
        if (color == colors.end() || out.series.size() >= 5) continue;
        MiniSeries series{QString::fromStdString(row.name), color->second, {}, std::nullopt};
        series.points.reserve(trend.size());
        for (const auto& point : trend) {
            const auto w = point.value.find(row.id);
            // Filling in 0 rather than skipping the point gives the lines the same times and the
            // same number of points as the trend.
            series.points.push_back({point.time, w == point.value.end() ? 0.0 : w->second});
        }
        out.series.push_back(std::move(series));
    }
    return out;
}

bool BatteryDayChart::operator==(const BatteryDayChart& other) const {
    if (limit != other.limit || percent != other.percent || gapSeconds != other.gapSeconds)
        return false;
    if (samples.size() != other.samples.size()) return false;
    // Both lists have the same size here, so this one check protects both calls to back() below.
    if (samples.empty()) return true;
    return samples.back().timestamp == other.samples.back().timestamp;
}

DateRange batteryDayDomain(const std::vector<core::BatterySample>& samples, Date now) {
    const Date first = samples.empty() ? now : samples.front().timestamp;
    // A first sample 10 minutes old gives a start one hour back, one 5 hours old is used as it is,
    // and one 3 days old is cut to 24 hours.
    const Date start = std::max(addSeconds(now, -86400), std::min(first, addSeconds(now, -3600)));
    return {start, now};
}

}  // namespace tw::dashboard
