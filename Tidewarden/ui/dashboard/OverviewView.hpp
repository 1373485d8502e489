#pragma once

// The dashboard's first page: a header with the status and the main actions, the notices, the
// live strip, the current suggestion, the charge row (charge control, health, adapter) and the
// live row (the live charts beside the energy card and the calibration card). It brings its own
// scrolling; a short window scrolls it, a tall one lets the live row take the extra height.
// Its content keeps `kTrailingMargin` from the page's trailing edge, and its scroll bar runs
// inside that margin, so the page is as wide with a scroll bar as without.

#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

#include "Tidewarden/ui/dashboard/LiveStrip.hpp"
#include "Tidewarden/ui/dashboard/OverviewInput.hpp"
#include "Tidewarden/ui/dashboard/OverviewTexts.hpp"
#include "Tidewarden/ui/dashboard/charts/LiveChartsGrid.hpp"

class QHBoxLayout;
class QScrollArea;

namespace tw::design {
class BrimButton;
class BrimSegmented;
class DisabledWithHelp;
class StatusPill;
}  // namespace tw::design

namespace tw::dashboard {

class AdapterInfoCard;
class CalibrationCard;
class ChargeControlCard;
class HealthInfoCard;

// The places on the page for views other parts of the application build. Each factory may be
// empty, and the page then leaves its place out.
struct OverviewPlaces {
    // The notices over the model and the update checker.
    std::function<QWidget*()> noticeStack;
    // The current suggestion in its full (not compact) layout.
    std::function<QWidget*()> recommendationBar;
    // The applications using energy, above the calibration card.
    std::function<QWidget*()> energyAppsCard;
    FlowPanelPlace flow;
};

class OverviewView final : public QWidget {
  public:
    static constexpr int kHeaderHeight = 36;
    static constexpr int kChargeRowHeight = 180;
    static constexpr int kLiveRowMinimum = 340;
    static constexpr int kSideColumnWidth = 330;
    static constexpr int kChargeCardWidth = 312;
    static constexpr int kTrailingMargin = 20;

    OverviewView(platform::defaults::UserDefaults& defaults, OverviewActions actions,
                 OverviewPlaces places, QWidget* parent = nullptr);

    void setInput(const OverviewInput& input);
    // The live charts' values; the page sets their window itself.
    void setLiveCharts(LiveChartsInput input);
    void setDashboardOnScreen(bool onScreen);

    // Told when the page comes on screen (true) and leaves it (false): the page's history poll
    // runs in between.
    std::function<void(bool shown)> onShownChanged;

    // The window the stored "liveWindowSeconds" maps to.
    LiveWindow window() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // The page, card by card: the column of rows in the scroll area, the header row with the
    // controls at its trailing end, the row of the charge card and the info cards, and the row
    // of the live charts beside the energy and calibration cards.
    QWidget* pageColumn(OverviewPlaces places, int scrollBarWidth);
    QWidget* header(QWidget* page);
    void controlRow(QHBoxLayout* header);
    QWidget* chargeRow(QWidget* page);
    QWidget* liveRow(QWidget* page, const std::function<QWidget*()>& energyAppsCard);
    void pickWindow(LiveWindow window);

    platform::defaults::UserDefaults& defaults_;
    OverviewActions actions_;
    LiveChartsInput chartsInput_;
    bool shown_ = false;
    QScrollArea* scroll_;
    QWidget* headerRow_;
    design::StatusPill* pill_ = nullptr;
    // The pill's text and whether it has a dot, as drawn.
    std::optional<std::pair<QString, bool>> pillShown_;
    design::BrimSegmented* picker_;
    design::DisabledWithHelp* discharge_;
    design::BrimButton* stop_;
    LiveStrip* strip_;
    ChargeControlCard* chargeCard_;
    HealthInfoCard* health_;
    AdapterInfoCard* adapter_;
    CalibrationCard* calibration_;
    LiveChartsGrid* charts_;
};

}  // namespace tw::dashboard
