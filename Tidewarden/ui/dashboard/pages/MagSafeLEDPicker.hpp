#pragma once
// The MagSafe light's controls on the power page: how the light is driven, and the colour for
// each case that needs one. Everything shown is read from the engine's settings; a choice edits
// one field of a copy of them and hands the copy to the model, so the picker keeps nothing.
#include <QString>
#include <QWidget>
#include <array>
#include <utility>

#include "core/charge/ChargeSettings.hpp"
#include "shared/MagSafeLEDMode.hpp"

namespace tw::model {
class AppModel;
}
namespace tw::platform::qt {
class ChangeRelay;
}

namespace tw::design {
class BrimSegmented;
class SettingRow;
}  // namespace tw::design

namespace tw::dashboard {

// The behaviours in the order the picker shows them.
inline constexpr std::array<std::pair<core::LEDBehavior, const char*>, 4> kLEDBehaviorOptions = {{
    {core::LEDBehavior::system, "macOS"},
    {core::LEDBehavior::indicateState, "Charge state"},
    {core::LEDBehavior::alwaysOff, "Off"},
    {core::LEDBehavior::manual, "Fixed colour"},
}};

// The colours offered for the fixed light and for each charging state. Handing the light back to
// macOS is a behaviour, never a colour, so `system` is not among them.
inline constexpr std::array<std::pair<shared::MagSafeLEDMode, const char*>, 4> kLEDColourOptions = {
    {
        {shared::MagSafeLEDMode::green, "Green"},
        {shared::MagSafeLEDMode::orange, "Orange"},
        {shared::MagSafeLEDMode::orangeBlink, "Blinking"},
        {shared::MagSafeLEDMode::off, "Off"},
    }};

// The settings fields the picker edits, one per control.
enum class LEDField { behavior, manualColour, chargingLight, holdingLight, dischargingLight };

// `settings` with the one field of `field` set to `value` (a `LEDBehavior` or a
// `MagSafeLEDMode`, as an integer of the enumeration). Every other field is left as it was; a
// value the field cannot hold leaves the settings unchanged.
core::ChargeSettings withLEDChoice(core::ChargeSettings settings, LEDField field, int value);

class MagSafeLEDPicker final : public QWidget {
  public:
    explicit MagSafeLEDPicker(model::AppModel& model, QWidget* parent = nullptr);

    // Shown only with the fixed-colour behaviour.
    // Shown only with the charge-state behaviour: charging, at the limit, discharging.

    // Shows the engine's current settings.
    void sync();

  private:
    void choose(LEDField field, int value);

    model::AppModel& model_;
    platform::qt::ChangeRelay* relay_;
    design::BrimSegmented* behaviour_;
    QWidget* fixedArea_;
    design::BrimSegmented* fixed_;
    QWidget* stateRows_;
    std::array<design::BrimSegmented*, 3> states_{};
};

}  // namespace tw::dashboard
