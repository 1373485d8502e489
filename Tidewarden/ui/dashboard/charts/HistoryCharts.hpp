#pragma once

// The history page's charts of battery level, whole-system power and battery temperature, and
// the health page's trend. Each takes plain data; its model function says what it draws (none
// while it shows its empty state), so the rules are tested without painting.

#include <QStackedLayout>
#include <QWidget>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "Tidewarden/ui/dashboard/charts/ChartView.hpp"
#include "core/history/BatterySample.hpp"

namespace tw::dashboard {

class EmptyChart;

inline constexpr double kNoHistoryGaps = std::numeric_limits<double>::infinity();

// One point per sample, in order, with a break (a point without a value, halfway between) where
// two neighbours lie more than `gapSeconds` apart: a chart of history stops its line and its
// area there instead of drawing a curve across what was never measured (the application was
// closed, the Mac asleep). The loader says how far apart its points may lie
// (HistoryLoader::samplesGapSeconds).
std::vector<ChartPoint> historyPoints(
    const std::vector<core::BatterySample>& samples, double gapSeconds,
    const std::function<double(const core::BatterySample&)>& value);

// The history charts below break their lines at holes of more than `gapSeconds` (historyPoints).
// Battery level on a fixed 0…100 scale with the charge limit as a labelled dashed rule while
// the limit is 99 or lower (a limit outside 20…100 is drawn at the nearest end).
std::optional<ChartModel> batteryLevelChartModel(const std::vector<core::BatterySample>& samples,
                                                 int limit, double gapSeconds = kNoHistoryGaps);
// Whole-system power on an automatic scale that includes 0 W.
std::optional<ChartModel> powerChartModel(const std::vector<core::BatterySample>& samples,
                                          double gapSeconds = kNoHistoryGaps);
// Battery temperature with the Heat Guard temperature as a dashed rule, which lies below the
// scale when every reading is more than 2 °C above it. Unknown readings break the line.
std::optional<ChartModel> temperatureChartModel(const std::vector<core::BatterySample>& samples,
                                                double threshold,
                                                double gapSeconds = kNoHistoryGaps);
// The battery's own health per day with dots, and macOS's figure dashed across the days it gave
// one.
std::optional<ChartModel> healthTrendChartModel(const std::vector<core::DailyHealth>& points);

// A chart that shows its plot when its model has one and its empty state otherwise.
class HistoryChart : public QWidget {
  public:
    bool showsPlot() const;
    ChartView* view() const { return view_; }

  protected:
    HistoryChart(EmptyChart* empty, QWidget* parent);
    void present(std::optional<ChartModel> model);

  private:
    QStackedLayout* stack_;
    EmptyChart* empty_;
    ChartView* view_;
};

class BatteryLevelChart final : public HistoryChart {
  public:
    explicit BatteryLevelChart(QWidget* parent = nullptr);
    void setData(const std::vector<core::BatterySample>& samples, int limit,
                 double gapSeconds = kNoHistoryGaps);
};

class PowerChart final : public HistoryChart {
  public:
    explicit PowerChart(QWidget* parent = nullptr);
    void setSamples(const std::vector<core::BatterySample>& samples,
                    double gapSeconds = kNoHistoryGaps);
};

class TemperatureChart final : public HistoryChart {
  public:
    explicit TemperatureChart(QWidget* parent = nullptr);
    void setData(const std::vector<core::BatterySample>& samples, double threshold,
                 double gapSeconds = kNoHistoryGaps);
};

class HealthTrendChart final : public HistoryChart {
  public:
    explicit HealthTrendChart(QWidget* parent = nullptr);
    void setPoints(const std::vector<core::DailyHealth>& points);
};

}  // namespace tw::dashboard
