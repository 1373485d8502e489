#pragma once

// The live power-flow picture: charger, Mac and battery as three capsules joined by ribbons
// whose thickness follows the watts. While it animates (active, on screen, and the desktop does
// not ask for less motion) a frame timer redraws it 12.5 times a second and pulses run
// along the ribbons; otherwise the ribbons are drawn still and nothing ticks. While nothing
// flows (no ribbon, and the last one has faded out) the frames slow to two a second: they draw
// nothing, but keep the picture's clock running, so that a flow coming back is no pause of the
// animation and does not replay the reveal, which plays only when the animation resumes after a
// pause (the picture was still, hidden or not looked at).
//
// A frame repaints only what moves: the pulses and the reveal's glow where they were and where
// they go, and a whole ribbon only while its thickness, reveal or presence changes; a settled
// ribbon's base is stroked once into an image and copied.

#include <QImage>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "Tidewarden/ui/dashboard/flow/FlowPlan.hpp"
#include "Tidewarden/ui/dashboard/flow/PulseMask.hpp"
#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/design/Color.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/RollingText.hpp"
#include "platform/observe/Published.hpp"

namespace tw::platform::qt {
class ReduceMotion;
}
namespace tw::platform::qt {
class PacedRelay;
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
    // 12.5 frames a second: the pulses are soft streaks a fifth of a ribbon long that cross it
    // in one and a half seconds or more, so each frame moves one by less than a third of its
    // length and they still glide; and every frame costs a wake-up, a repaint of what moves and
    // its trip to the display, which the open popover pays for as long as it is open (at twenty
    // frames a second the frames alone cost more than the popover may). Within the clock's
    // tenth of a second cap on a step, so thickness still eases without jumps.
    static constexpr int kFrameIntervalMs = 80;
    // While nothing flows: often enough that the clock never sees a pause (over a second).
    static constexpr int kIdleFrameIntervalMs = 500;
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
    // The flat surface the picture lies on, when it lies on one: the picture then paints it
    // under itself and is opaque, so that a frame repaints nothing of the widgets beneath (their
    // surfaces, shadows and, in a translucent window, the window itself).
    void setBackdrop(std::optional<design::Color> backdrop);

    // Drawn with pulses and reveal: active and motion allowed.
    bool isAnimated() const;
    // The frame timer runs: animated and on screen.
    bool isAnimating() const { return timer_.isActive(); }
    // ... at its slow pace, while nothing flows or fades.
    bool isIdling() const { return isAnimating() && timer_.interval() == kIdleFrameIntervalMs; }
    const FlowClock& clock() const { return clock_; }
    // Where the battery node sits now, 0 under the Mac to 1 under the charger (it glides).
    double batteryLeft() const { return batteryLeft_; }
    FlowGeometry geometry() const;
    // What the frame timer does: works out the next frame and asks for a repaint of what changes.
    void frame();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // A frame could draw something: a flow, a ribbon fading out, or leftovers to clear.
    bool hasMotion() const;
    void updateTimer();
    void paintNode(QPainter& painter, FlowNode node, const FlowGeometry& geometry);
    void drawNode(QPainter& painter, FlowNode node, const FlowGeometry& geometry,
                  const QRegion& region, design::Appearance appearance);
    // The ribbons as they are drawn: a thickness that eased by less than a hair keeps the one on
    // screen, so a settling ribbon is not repainted whole for an invisible change.
    void settleWidths(RibbonPlan& plan) const;
    // Where the frame `plan` draws something that the next frame may draw differently.
    QRegion changingRegion(const RibbonPlan& plan, const FlowGeometry& geometry) const;
    // `cached` draws a whole, settled base from an image kept for it.
    void paintBand(QPainter& painter, const BandPlan& band, const FlowGeometry& geometry,
                   const QColor& accent, bool cached);

    bool compact_;
    std::optional<design::Color> backdrop_;
    platform::qt::ReduceMotion& reduceMotion_;
    FrameClock frameClock_;
    FlowReading reading_;
    bool hasReading_ = false;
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

    // The frame the timer worked out, so that the repaint draws what it measured without working
    // it out again; it holds while the size and the reading stay as they were.
    struct PendingFrame {
        double time = 0;
        FlowClock clock;
        RibbonPlan plan;
        QRegion changing;
        FlowGeometry geometry;
        FlowReading reading;
    };
    std::optional<PendingFrame> pending_;
    // Where drawn frames left something that a later frame must clear.
    QRegion stale_;
    struct DrawnBand {
        double width = 0;
        double baseTo = 0;
        double layerOpacity = 0;
        bool operator==(const DrawnBand&) const = default;
    };
    std::map<FlowRoute, DrawnBand> drawnBands_;
    struct BaseImage {
        QImage image;
        QPointF origin;
        double width = 0;
        FlowCurve curve;  // it follows the size and the battery's place
        QRgb accent = 0;
        qreal dpr = 0;
        PulseMask pulses;
    };
    std::map<FlowRoute, BaseImage> baseImages_;
    struct NodePicture {
        QImage image;
        QPointF origin;
        NodeFace face;
        QString value;
        double opacity = 0;
        QRectF rect;
        design::Appearance appearance = design::Appearance::light;
        qreal dpr = 0;
    };
    std::array<NodePicture, 3> nodePictures_;
};

// The picture over the charge engine's latest values: nothing at all (no height) until the first
// battery reading, then the picture, following the changes at most once a second (the figures'
// pace, `design::kFiguresPace`).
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
    void setBackdrop(std::optional<design::Color> backdrop) {
        view_->setBackdrop(std::move(backdrop));
    }
    PowerFlowView* view() const { return view_; }
    // Reads the model again; the relay calls it on the turn after a change.
    void refresh();

  private:
    Read read_;
    PowerFlowView* view_;
    platform::qt::PacedRelay* relay_;
};

}  // namespace tw::dashboard
