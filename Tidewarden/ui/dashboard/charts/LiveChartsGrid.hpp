#pragma once

// The overview's two-by-two block of small charts: the battery over the last day, live power,
// battery temperature and energy by app. It is fed plain values on every publication of the
// live monitor or the model; the day card is rebuilt only when its inputs differ.

#include <QWidget>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Tidewarden/model/history/EnergyColorSlots.hpp"
#include "Tidewarden/ui/dashboard/charts/LiveCharts.hpp"
#include "Tidewarden/ui/dashboard/charts/MiniChartCard.hpp"
#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeDecision.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/energy/AppEnergyUsage.hpp"

namespace tw::dashboard {

struct LiveChartsInput {
    std::vector<core::BatterySample> samples;  // the last day's history, ascending
    // How far apart neighbouring samples may lie before the day card breaks its line.
    double historyGapSeconds = std::numeric_limits<double>::infinity();
    double windowSeconds = 300;
    core::TimedRing<core::SystemSample> system;
    std::optional<Date> latestReading;
    core::TimedRing<std::map<std::string, double>> energyTrend;
    bool energyReady = false;
    std::vector<core::AppEnergyUsage> visibleEnergy;
    // The live monitor's colour slots of visibleEnergy, shared with the energy card; none: the
    // colours of rows seen for the first time.
    std::optional<model::EnergyColorSlots::Slots> energyColorSlots;
    std::optional<core::BatterySnapshot> snapshot;
    std::optional<core::ChargeStatus> status;
    core::ChargeSettings settings;  // the effective settings
    Date now{};
};

// The four cards' fields, computed from one publication.
MiniChartCard::Fields powerCardFields(const LiveChartsInput& input);
MiniChartCard::Fields temperatureCardFields(const LiveChartsInput& input);
// The energy card colours its lines by the slots of the visible rows, the same colours as the
// energy card's bars. Its headline is the total power while rows have watts readings; shares of
// a processor, each of one core, add up to no figure of the whole machine, so without watts it
// has none.
MiniChartCard::Fields energyCardFields(const LiveChartsInput& input);
BatteryDayChart batteryDayChart(const LiveChartsInput& input);
MiniChartCard::Fields batteryDayCardFields(const BatteryDayChart& chart, Date now);

class LiveChartsGrid final : public QWidget {
  public:
    explicit LiveChartsGrid(QWidget* parent = nullptr);

    void setInput(const LiveChartsInput& input);

    // How often the day card was rebuilt; it is rebuilt only when its inputs change.
    int dayRebuilds() const { return dayRebuilds_; }

  private:
    MiniChartCard* day_;
    MiniChartCard* power_;
    MiniChartCard* temperature_;
    MiniChartCard* energy_;
    std::optional<BatteryDayChart> lastDay_;
    int dayRebuilds_ = 0;
};

}  // namespace tw::dashboard
