#pragma once

// The overview's band of live figures: charger, Mac, battery, temperature and the time to full
// or left, and a toggle that opens the power-flow picture beneath them. Whether the picture is
// open is the user's choice, kept in "dashboardShowsPowerFlow".

#include <QWidget>
#include <array>
#include <functional>

#include "Tidewarden/ui/dashboard/OverviewInput.hpp"
#include "Tidewarden/ui/dashboard/OverviewTexts.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/RollingText.hpp"

namespace tw::platform::defaults {
class UserDefaults;
}

namespace tw::dashboard {

class LiveStripTile;

// Where the power-flow picture goes. The picture is another view's: `make` builds it (not
// compact) and `setActive` tells it whether its animation may run. Without `make` the open
// panel stays empty.
struct FlowPanelPlace {
    std::function<QWidget*()> make;
    std::function<void(QWidget* picture, bool active)> setActive;
};

class LiveStrip final : public QWidget {
  public:
    using Segment = LiveStripSegment;

    static constexpr int kRowHeight = 50;
    static constexpr int kPanelHeight = 161;
    // The panel opens and closes on this spring, and the toggle follows it.
    static constexpr design::Spring kFlowSpring{0.45, 1};

    LiveStrip(platform::defaults::UserDefaults& defaults, FlowPanelPlace flow,
              QWidget* parent = nullptr);

    void setInput(const OverviewInput& input);
    // Whether the dashboard window is on screen; the picture animates only while it is and the
    // panel is open.
    void setDashboardOnScreen(bool onScreen);

    const std::array<Segment, 5>& segments() const { return segments_; }
    LiveStripTile* tile(int index) const { return tiles_[static_cast<std::size_t>(index)]; }
    bool showsFlow() const { return showsFlow_; }
    bool flowActive() const { return showsFlow_ && onScreen_; }
    // Flips the panel and stores the choice.
    void toggleFlow();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void applyFlow(bool animate);
    void setPanelOpening(qreal opening);

    platform::defaults::UserDefaults& defaults_;
    FlowPanelPlace flow_;
    std::array<Segment, 5> segments_;
    std::array<LiveStripTile*, 5> tiles_{};
    QWidget* toggle_;
    QWidget* panel_;
    QWidget* picture_ = nullptr;
    bool showsFlow_ = false;
    bool onScreen_ = false;
    qreal panelHeight_ = 0;
};

// One tile: the symbol and label, then the figure and its unit; its help shows anywhere on it.
class LiveStripTile final : public QWidget {
  public:
    explicit LiveStripTile(QWidget* parent = nullptr);
    void setSegment(const LiveStripSegment& segment);
    const LiveStripSegment& segment() const { return segment_; }
    // The figure's roll, to hold it at a chosen point (scenes, tests).
    design::RollingText& rollingValue() { return value_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    LiveStripSegment segment_;
    design::RollingText value_{this, "value"};
};

}  // namespace tw::dashboard
