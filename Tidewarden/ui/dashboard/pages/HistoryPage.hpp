#pragma once

// The history section of the dashboard: battery level, whole-system power and battery
// temperature over 7, 30 or 90 days, kept fresh every 30 s, with the health view under them.
// The page is built anew each time the section is shown and keeps nothing when it goes.

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/history/HistoryLoader.hpp"
#include "Tidewarden/ui/dashboard/charts/HistoryCharts.hpp"
#include "core/history/BatterySample.hpp"
#include "platform/async/Task.hpp"

namespace tw::design {
class BrimCard;
class BrimSegmented;
}  // namespace tw::design

namespace tw::platform::qt {
class ChangeRelay;
}

namespace tw::dashboard {

class BatteryLevelChart;
class HealthView;
class PowerChart;
class TemperatureChart;

// What the history view draws, from plain values: the range picker, the battery-level card with
// its summary line, and the power and temperature cards side by side.
class HistoryDisplay final : public QWidget {
  public:
    using Range = model::HistoryLoader::Range;

    explicit HistoryDisplay(Range range, QWidget* parent = nullptr);
    // `limit` is the charge limit (clamped to 20…100 before it is drawn); `heatLimitC` the
    // Heat Guard temperature, drawn whether Heat Guard is on or not. The charts break their
    // lines where neighbouring samples lie more than `gapSeconds` apart.
    void present(const std::vector<core::BatterySample>& samples, int limit, double heatLimitC,
                 double gapSeconds = kNoHistoryGaps);

    design::BrimSegmented* rangePicker() const { return picker_; }
    design::BrimCard* levelCard() const { return levelCard_; }
    BatteryLevelChart* levelChart() const { return level_; }
    PowerChart* powerChart() const { return power_; }
    TemperatureChart* temperatureChart() const { return temperature_; }

  private:
    // What the charts show now; a chart is drawn again only when its part of it changes.
    struct Shown {
        std::vector<core::BatterySample> samples;
        double gapSeconds = kNoHistoryGaps;
        int limit = 0;
        double heatLimitC = 0;
    };

    design::BrimSegmented* picker_;
    design::BrimCard* levelCard_;
    BatteryLevelChart* level_;
    PowerChart* power_;
    TemperatureChart* temperature_;
    std::optional<Shown> shown_;
};

class HistoryView final : public QWidget {
  public:
    using Range = model::HistoryLoader::Range;

    explicit HistoryView(model::AppModel& model, QWidget* parent = nullptr);
    // Cancels the poll; a query still running finishes in the background and is dropped.
    ~HistoryView() override;

    Range range() const { return range_; }
    // What choosing a range in the picker does: the poll of the old range stops (its late
    // answer is never shown) and the new one loads at once. The old samples stay until then.
    void setRange(Range range);

    const model::HistoryLoader& loader() const { return *loader_; }
    HistoryDisplay* display() const { return display_; }
    design::BrimSegmented* rangePicker() const { return display_->rangePicker(); }
    design::BrimCard* levelCard() const { return display_->levelCard(); }
    BatteryLevelChart* levelChart() const { return display_->levelChart(); }
    PowerChart* powerChart() const { return display_->powerChart(); }
    TemperatureChart* temperatureChart() const { return display_->temperatureChart(); }

    // "From 40% to 80%. Plugged in 50% of the time."; none without samples. The share counts
    // points, so each bucket of a long range weighs the same.
    static std::optional<QString> summaryText(const std::vector<core::BatterySample>& samples);

  protected:
    // The poll runs while the page is on screen: hidden (its window minimised), it waits for no
    // sample, and it loads at once when it shows again.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void startPolling();
    void refresh();

    model::AppModel& model_;
    std::unique_ptr<model::HistoryLoader> loader_;
    Range range_ = Range::week;
    platform::async::TaskHandle poll_;
    HistoryDisplay* display_;
    platform::qt::ChangeRelay* loaderRelay_;
    platform::qt::ChangeRelay* modelRelay_;
};

// The history view above the health view.
class HistoryPage final : public QWidget {
  public:
    explicit HistoryPage(model::AppModel& model, QWidget* parent = nullptr);
};

}  // namespace tw::dashboard
