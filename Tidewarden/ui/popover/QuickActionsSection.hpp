#pragma once

// The popover's four one-click actions on the charging modes (Full Sail, Discharge, Pause,
// Calibrate). A button whose mode runs turns into "Stop" for that mode; while a calibration runs,
// a stepper under the buttons shows which of its five steps is under way.

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "Tidewarden/ui/design/Color.hpp"
#include "core/charge/ControllerState.hpp"

namespace tw::model {
class AppModel;
}
namespace tw::platform::qt {
class ChangeRelay;
}
namespace tw::design {
class DisabledWithHelp;
}

namespace tw::popover {

// What one of the four buttons shows for a mode.
struct QuickActionState {
    std::string title;
    std::string symbol;
    bool active = false;
    // Shown dimmed with the reason: this Mac cannot switch its charger off.
    bool disabled = false;
    bool operator==(const QuickActionState&) const = default;
};

// The four buttons in order. A running discharge or calibration can always be stopped.
std::array<QuickActionState, 4> quickActions(const core::ChargeMode& mode,
                                             bool canDischargePluggedIn);

// Step 1 to 5 of a calibration phase.
int calibrationStepNumber(const core::CalibrationPhase& phase);
// "Step 2 of 5 · Holding at 100% for 1 hour".
QString calibrationCaption(const core::CalibrationPhase& phase);

// One small action button: symbol and title on a rounded plate that fills its share of the row.
class QuickAction final : public QAbstractButton {
  public:
    QuickAction(const QString& title, std::string symbol, bool active, QWidget* parent = nullptr);

    void setState(const QString& title, bool active);
    bool isActive() const { return active_; }
    bool isHovering() const { return hovering_; }
    design::Color plateColor() const;
    design::Color foregroundColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    std::string symbol_;
    bool active_;
    bool hovering_ = false;
};

// Five dots joined by connectors: done steps in the accent colour, the running one in purple
// with a halo, the rest in the divider colour; the step's caption under them.
class CalibrationStepper final : public QWidget {
  public:
    explicit CalibrationStepper(const core::CalibrationPhase& phase, QWidget* parent = nullptr);

    void setPhase(const core::CalibrationPhase& phase);
    int step() const { return step_; }
    QString caption() const;
    // The colour of dot n (1 to 5) and of the connector after it (1 to 4).
    design::Color dotColor(int n) const;
    design::Color connectorColor(int n) const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    core::CalibrationPhase phase_;
    int step_;
};

class QuickActionsSection final : public QWidget {
  public:
    explicit QuickActionsSection(model::AppModel& model, QWidget* parent = nullptr);
    ~QuickActionsSection() override;

    // The button of action `index` (0 to 3) as it is now; a change of its disabled state
    // builds it anew.
    QuickAction* action(int index) const;
    design::DisabledWithHelp* place(int index) const { return places_[index]; }
    // Present while a calibration runs.
    CalibrationStepper* stepper() const { return stepper_->isHidden() ? nullptr : stepper_; }
    // What a tap on action `index` does, on the mode as it is at that moment.
    void perform(int index);
    void sync();

  private:
    model::AppModel& model_;
    std::unique_ptr<platform::qt::ChangeRelay> relay_;
    std::array<design::DisabledWithHelp*, 4> places_{};
    CalibrationStepper* stepper_ = nullptr;
};

}  // namespace tw::popover
