#pragma once

// The lower half of the history section: the health trend over the last year, why health
// changed over the last 30 days, and the battery's electrical details. The trend and the
// insight are loaded once each time the page is shown; the details follow every reading.

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/history/HistoryLoader.hpp"
#include "Tidewarden/ui/dashboard/pages/HealthInsightCard.hpp"
#include "core/battery/BatterySnapshot.hpp"
#include "platform/async/Task.hpp"

namespace tw::design {
class BrimCard;
class RowStack;
}  // namespace tw::design

namespace tw::platform::qt {
class ChangeRelay;
}

namespace tw::dashboard {

class HealthTrendChart;

// The charge limit as the pages show it: the engine's, clamped to 20…100.
int shownLimit(model::AppModel& model);

// What the health view draws, from plain values: the trend card, the insight card and, while
// there is a reading, the battery details card.
class HealthDisplay final : public QWidget {
  public:
    explicit HealthDisplay(QWidget* parent = nullptr);
    // `insight.snapshot` also fills the details card.
    void present(const std::vector<core::DailyHealth>& health, HealthInsightCard::Inputs insight);

    HealthTrendChart* trendChart() const { return trend_; }
    HealthInsightCard* insightCard() const { return insight_; }
    design::BrimCard* detailsCard() const { return detailsCard_; }

  private:
    HealthTrendChart* trend_;
    HealthInsightCard* insight_;
    design::BrimCard* detailsCard_;
    std::vector<DetailRow*> details_;
    // The days the trend chart shows now; it is drawn again only when they change.
    std::optional<std::vector<core::DailyHealth>> health_;
};

class HealthView final : public QWidget {
  public:
    explicit HealthView(model::AppModel& model, QWidget* parent = nullptr);
    // Cancels the load; a query still running finishes in the background and is dropped.
    ~HealthView() override;

    const model::HistoryLoader& loader() const { return *loader_; }
    HealthDisplay* display() const { return display_; }
    HealthTrendChart* trendChart() const { return display_->trendChart(); }
    HealthInsightCard* insightCard() const { return display_->insightCard(); }
    // Shown only while the engine has a reading.
    design::BrimCard* detailsCard() const { return display_->detailsCard(); }

    // The rows of the details card.
    static std::vector<DetailRow::Fields> detailRows(const core::BatterySnapshot& snapshot);

  private:
    void refresh();

    model::AppModel& model_;
    std::unique_ptr<model::HistoryLoader> loader_;
    platform::async::TaskHandle load_;
    HealthDisplay* display_;
    platform::qt::ChangeRelay* loaderRelay_;
    platform::qt::ChangeRelay* modelRelay_;
};

}  // namespace tw::dashboard
