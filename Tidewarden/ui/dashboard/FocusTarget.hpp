#pragma once

// The highlight of a charging-settings card that a suggestion points at. The card carries its
// anchor's raw value (`kSettingAnchorProperty`), which is what the dashboard scrolls to; when the
// navigation state asks to focus that anchor, an accent outline lights 6 pt around the card for
// two seconds, fades, and the request is cleared unless a newer one has replaced it.
//
// The outline is a sibling of the card drawn over it, so the card cannot clip it, and it lets
// every click and hover through to the card. The wait and the clearing do not belong to the
// card: a card that goes away during the wait still clears its own request.

#include <QWidget>
#include <functional>
#include <optional>

#include "Tidewarden/model/host/NavigationState.hpp"
#include "platform/observe/Published.hpp"

namespace tw::dashboard {

// Runs `job` once, `seconds` from now. The job must run even when whatever asked for it has
// gone by then.
using FocusClock = std::function<void(double seconds, std::function<void()> job)>;

// Waits on the event loop in real time: a highlight is for the person at the screen, so it stays
// two seconds however fast the simulated Mac runs.
FocusClock realTimeFocusClock();

class FocusTarget final : public QWidget {
  public:
    static constexpr int kOutset = 6;
    static constexpr qreal kCornerRadius = 20;
    static constexpr qreal kLineWidth = 2;
    static constexpr qreal kShadowBlur = 8;
    static constexpr qreal kShadowOpacity = 0.45;
    static constexpr double kHoldSeconds = 2.0;
    static constexpr int kLightMs = 250;
    static constexpr int kFadeMs = 600;

    // `card` must already have its parent: the outline lives beside it, in that parent, and goes
    // when the card goes. `navigation` must outlive every wait this starts.
    FocusTarget(QWidget* card, model::SettingAnchor anchor, model::NavigationState& navigation,
                FocusClock clock);

    model::SettingAnchor anchor() const { return anchor_; }
    bool isLit() const { return lit_; }
    // 1 while lit, 0 once faded; in between while it eases.
    qreal glowOpacity() const { return opacity_; }
    // Where the outline is stroked, in the parent's coordinates: the card grown by 6 pt a side.
    QRect outlineRect() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void focusChanged(const std::optional<model::SettingAnchor>& focus);
    void light();
    void fade();
    void followCard();
    void setOpacity(qreal opacity);

    QWidget* card_;
    model::SettingAnchor anchor_;
    model::NavigationState& navigation_;
    FocusClock clock_;
    platform::observe::Subscription subscription_;
    std::optional<model::SettingAnchor> seen_;
    bool lit_ = false;
    qreal opacity_ = 0;
};

}  // namespace tw::dashboard
