#pragma once

// The dashboard's charging page: the charge limit, Drift, Heat Guard, discharge and accuracy,
// sleep and quitting, and calibration, one card each. The page keeps no settings of its own:
// every control shows a field of the engine's stored settings, is set from it without acting,
// and answers only the user, by handing the model a copy of the engine's settings as they are at
// that moment with the one field changed (the limit through the model's limit action, once per
// drag). The cards a suggestion can point at carry a focus outline.

#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

#include "Tidewarden/model/host/NavigationState.hpp"
#include "Tidewarden/ui/dashboard/FocusTarget.hpp"
#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "platform/time/Date.hpp"

class QLocale;

namespace tw::model {
class AppModel;
}
namespace tw::platform::qt {
class ChangeRelay;
}
namespace tw::design {
class BrimButton;
class BrimCard;
class BrimSegmented;
class BrimSlider;
class InlineAlert;
class RowStack;
class SettingRow;
class TextLine;
class ToggleRow;
}  // namespace tw::design

namespace tw::dashboard {

// "80%": the limit the label shows.
QString chargeLimitText(int limit);
// The "Calibrate now and then" alert follows the stored limit itself, never a drag in progress.
bool showsLowLimitAlert(int storedLimit);
// "macOS shows 80%, the battery itself reports 79.6%."; none before the first reading.
std::optional<QString> hardwarePercentDetail(const std::optional<core::BatterySnapshot>& snapshot);
// The last calibration as an abbreviated date with a short time in `locale`, or "Never".
QString lastCalibrationText(const std::optional<Date>& date, const QLocale& locale);
QString driftLevelText(double level);
QString temperatureText(double celsius);

// An integer-or-decimal stepper: its value, then "−" and "+". It never changes its own value:
// a step hands the new value to `onStep` and the caller shows what gets stored. A step that the
// range would not let change anything does nothing.
class ValueStepper final : public QWidget {
  public:
    ValueStepper(double lower, double upper, double step, std::function<QString(double)> text,
                 const QString& name, QWidget* parent = nullptr);

    // Shows `value` and the buttons it allows; tells nobody.
    void setValue(double value);
    double value() const { return value_; }
    // What a user's press does: `direction` +1 or −1 steps.
    void stepBy(int direction);

    design::TextLine* label() const { return label_; }

    std::function<void(double)> onStep;

  private:
    double next(int direction) const;

    double lower_;
    double upper_;
    double step_;
    double value_;
    std::function<QString(double)> text_;
    design::TextLine* label_;
    design::BrimButton* minus_;
    design::BrimButton* plus_;
};

class ChargingPane final : public QWidget {
  public:
    // Room around the cards for the focus outline and its glow, which the page would cut.
    static constexpr int kOutlineRoom = dashboard::FocusTarget::kOutset + 2;

    ChargingPane(model::AppModel& model, model::NavigationState& navigation,
                 dashboard::FocusClock clock, QWidget* parent = nullptr);
    ~ChargingPane() override;

    // Shows the engine's and the model's current values, without acting on them.
    void sync();

    std::optional<int> draft() const { return draft_; }

    // The outline of the card an anchor names.
    dashboard::FocusTarget* focusTarget(model::SettingAnchor anchor) const;

  private:
    void buildLimitCard();
    void buildDriftCard();
    void buildHeatCard();
    void buildDischargeCard();
    void buildSleepCard();
    void buildCalibrationCard();
    design::ToggleRow* addToggle(design::RowStack* stack, const QString& title,
                                 std::optional<QString> help, bool core::ChargeSettings::*field);
    void setDraft(std::optional<int> draft);
    void showLimit();
    void commitLimit(int limit);
    // Hands the model a copy of the engine's settings as they are now, changed by `edit`.
    void write(const std::function<void(core::ChargeSettings&)>& edit);

    model::AppModel& model_;
    model::NavigationState& navigation_;
    dashboard::FocusClock clock_;
    std::optional<int> draft_;
    platform::qt::ChangeRelay* relay_ = nullptr;
    std::map<model::SettingAnchor, dashboard::FocusTarget*> targets_;
    std::map<design::ToggleRow*, bool core::ChargeSettings::*> toggles_;

    design::BrimCard* limitCard_ = nullptr;
    design::BrimCard* driftCard_ = nullptr;
    design::BrimCard* heatCard_ = nullptr;
    design::BrimCard* dischargeCard_ = nullptr;
    design::BrimCard* sleepCard_ = nullptr;
    design::BrimCard* calibrationCard_ = nullptr;
    design::BrimSlider* slider_ = nullptr;
    design::TextLine* limitLabel_ = nullptr;
    design::InlineAlert* alert_ = nullptr;
    design::ToggleRow* driftRow_ = nullptr;
    ValueStepper* driftLevel_ = nullptr;
    design::ToggleRow* heatRow_ = nullptr;
    ValueStepper* maxTemperature_ = nullptr;
    design::ToggleRow* autoDischargeRow_ = nullptr;
    design::ToggleRow* hardwarePercentRow_ = nullptr;
    design::ToggleRow* stopWhenSleepingRow_ = nullptr;
    design::ToggleRow* awakeUntilLimitRow_ = nullptr;
    design::ToggleRow* keepLimitRow_ = nullptr;
    design::SettingRow* scheduleRow_ = nullptr;
    design::BrimSegmented* schedule_ = nullptr;
    design::TextLine* lastCalibration_ = nullptr;
    design::BrimSegmented* afterMacOS_ = nullptr;
};

}  // namespace tw::dashboard
