#pragma once

// The popover's three standing charging modes with a switch each: Drift, Heat Guard and
// automatic discharge. A switch writes its one field into the engine's settings as they are at
// the moment of the change, so nothing else the user set meanwhile is undone.

#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "Tidewarden/ui/design/Tone.hpp"
#include "core/charge/ChargeSettings.hpp"

namespace tw::model {
class AppModel;
}
namespace tw::platform::qt {
class ChangeRelay;
}
namespace tw::design {
class BrimSwitch;
class DisabledWithHelp;
class IconTile;
class TextLine;
}  // namespace tw::design

namespace tw::popover {

enum class ChargingMode { drift, heatGuard, automaticDischarge };

// What one row shows.
struct ModeRowState {
    std::string symbol;
    design::Tone tone;
    std::string title;
    std::string detail;
    bool isOn = false;
    bool operator==(const ModeRowState&) const = default;
};

// The three rows in order. On a Mac that cannot switch its charger off, automatic discharge
// shows off whatever is stored.
std::array<ModeRowState, 3> modeRows(const core::ChargeSettings& settings,
                                     bool canDischargePluggedIn);
// `current` with the one field of `mode` set to `on`.
core::ChargeSettings withMode(core::ChargeSettings current, ChargingMode mode, bool on);

// One mode: an icon tile in the row's tone while on (neutral while off), the title with its
// one-line detail, and the switch.
class ModeRow final : public QWidget {
  public:
    ModeRow(ModeRowState state, std::function<void(bool)> set, QWidget* parent = nullptr);

    void setState(const ModeRowState& state);
    const ModeRowState& state() const { return state_; }
    design::BrimSwitch* toggle() const { return switch_; }
    design::IconTile* tile() const { return tile_; }

  private:
    ModeRowState state_;
    design::IconTile* tile_;
    design::TextLine* title_;
    design::TextLine* detail_;
    design::BrimSwitch* switch_;
};

class ModesSection final : public QWidget {
  public:
    explicit ModesSection(model::AppModel& model, QWidget* parent = nullptr);
    ~ModesSection() override;

    ModeRow* row(ChargingMode mode) const;
    void sync();

  private:
    void set(ChargingMode mode, bool on);

    model::AppModel& model_;
    std::unique_ptr<platform::qt::ChangeRelay> relay_;
    ModeRow* drift_ = nullptr;
    ModeRow* heatGuard_ = nullptr;
    design::DisabledWithHelp* dischargePlace_ = nullptr;
};

}  // namespace tw::popover
