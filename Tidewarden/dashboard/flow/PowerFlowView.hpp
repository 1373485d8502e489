#pragma once

// The live power-flow picture: charger, Mac and battery as three capsules joined by ribbons
// whose thickness follows the watts. While it animates (active, on screen, and the desktop does
// not ask for less motion) a frame timer redraws it at most 60 times a second and pulses run
// along the ribbons; otherwise the ribbons are drawn still and nothing ticks.

#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "Tidewarden/dashboard/flow/FlowPlan.hpp"
#include "Tidewarden/design/Motion.hpp"
#include "Tidewarden/design/RollingText.hpp"
#include "platform/observe/Published.hpp"

namespace tw::platform::qt {
class ReduceMotion;
}
namespace tw::shell {
class ChangeRelay;
}
namespace tw::model {
class AppModel;
}

namespace tw::dashboard {

// Seconds on a monotonic clock; the picture's frames are timed by it.
using FrameClock = std::function<double()>;
double steadySeconds();

class PowerFlowView final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kFrameIntervalMs = 17;  // just under 60 frames a second
    // The battery node glides between its places on this spring.
    static constexpr design::Spring kBatterySpring{0.7, 0.85};

    PowerFlowView(bool compact, platform::qt::ReduceMotion& reduceMotion,
                  FrameClock frameClock = steadySeconds, QWidget* parent = nullptr);

    void setReading(const FlowReading& reading);
    const FlowReading& reading() const { return reading_; }
    // Whether the place showing the picture is looked at (popover open, dashboard on screen).
    void setActive(bool active);
    bool isActive() const { return active_; }
    bool compact() const { return compact_; }

    // Drawn with pulses and reveal: active and motion allowed.
    bool isAnimated() const;
    // The frame timer runs: animated and on screen.
    bool isAnimating() const { return timer_.isActive(); }
    const FlowClock& clock() const { return clock_; }
    // The figure a node shows, rolling when it changed while shown.
    const design::RollingText& nodeValue(FlowNode node) const {
        return nodeValues_[static_cast<std::size_t>(node)];
    }
    // Where the battery node sits now, 0 under the Mac to 1 under the charger (it glides).
    double batteryLeft() const { return batteryLeft_; }
    FlowGeometry geometry() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void updateTimer();
    void paintNode(QPainter& painter, FlowNode node, const FlowGeometry& geometry);
    void paintBand(QPainter& painter, const BandPlan& band, const FlowGeometry& geometry,
                   const QColor& accent);

    bool compact_;
    platform::qt::ReduceMotion& reduceMotion_;
    FrameClock frameClock_;
    FlowReading reading_;
    std::vector<FlowRibbon> ribbons_;
    FlowTargets targets_;
    FlowClock clock_;
    bool active_ = false;
    bool shown_ = false;
    double batteryLeft_ = 0;
    std::array<double, 3> nodeOpacity_{0.7, 0.7, 0.7};
    std::array<design::RollingText, 3> nodeValues_;
    std::array<double, 3> nodeGoal_{0.7, 0.7, 0.7};
    QTimer timer_;
};

// The picture over the charge engine's latest values: nothing at all (no height) until the first
// battery reading, then the picture, following every change.
class LivePowerFlow final : public QWidget {
    Q_OBJECT
  public:
    using Read = std::function<std::optional<FlowReading>()>;

    LivePowerFlow(model::AppModel& model, bool compact, platform::qt::ReduceMotion& reduceMotion,
                  QWidget* parent = nullptr);
    // Reads through `read` now and after every `changes` notice.
    LivePowerFlow(Read read, const platform::observe::Signal<>& changes, bool compact,
                  platform::qt::ReduceMotion& reduceMotion, FrameClock frameClock = steadySeconds,
                  QWidget* parent = nullptr);
    ~LivePowerFlow() override;

    void setActive(bool active) { view_->setActive(active); }
    PowerFlowView* view() const { return view_; }
    // Reads the model again; the relay calls it on the turn after a change.
    void refresh();

  private:
    Read read_;
    PowerFlowView* view_;
    shell::ChangeRelay* relay_;
};

}  // namespace tw::dashboard
