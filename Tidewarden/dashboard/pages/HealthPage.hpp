#pragma once

// The lower half of the history section: the health trend over the last year, why health
// changed over the last 30 days, and the battery's electrical details. The trend and the
// insight are loaded once each time the page is shown; the details follow every reading.

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "Tidewarden/dashboard/pages/HealthInsightCard.hpp"
#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/HistoryLoader.hpp"
#include "core/battery/BatterySnapshot.hpp"
#include "platform/async/Task.hpp"

namespace tw::design {
class BrimCard;
class RowStack;
}  // namespace tw::design

namespace tw::shell {
class ChangeRelay;
}

namespace tw::dashboard {

class HealthTrendChart;

// The charge limit as the pages show it: the engine's, clamped to 20…100.
int shownLimit(model::AppModel& model);

class HealthView final : public QWidget {
  public:
    explicit HealthView(model::AppModel& model, QWidget* parent = nullptr);
    // Cancels the load; a query still running finishes in the background and is dropped.
    ~HealthView() override;

    const model::HistoryLoader& loader() const { return *loader_; }
    HealthTrendChart* trendChart() const { return trend_; }
    HealthInsightCard* insightCard() const { return insight_; }
    // Shown only while the engine has a reading.
    design::BrimCard* detailsCard() const { return detailsCard_; }

    // The rows of the details card.
    static std::vector<DetailRow::Fields> detailRows(const core::BatterySnapshot& snapshot);

  private:
    void refresh();

    model::AppModel& model_;
    std::unique_ptr<model::HistoryLoader> loader_;
    platform::async::TaskHandle load_;
    HealthTrendChart* trend_;
    HealthInsightCard* insight_;
    design::BrimCard* detailsCard_;
    design::RowStack* details_ = nullptr;
    std::optional<core::BatterySnapshot> shownSnapshot_;
    shell::ChangeRelay* loaderRelay_;
    shell::ChangeRelay* modelRelay_;
};

}  // namespace tw::dashboard
