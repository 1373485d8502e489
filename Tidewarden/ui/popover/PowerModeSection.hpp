#pragma once

// macOS's energy mode on battery and on the adapter, one segmented row each. The popover shows
// it under its own title; the dashboard's power page hosts it untitled inside its card. Changing
// a mode needs the helper, so the section is disabled while control is not available.

#include <QList>
#include <QString>
#include <QWidget>
#include <memory>
#include <utility>

#include "core/power/PowerModeSettings.hpp"
#include "shared/PowerMode.hpp"

namespace tw::model {
class AppModel;
}
namespace tw::platform::qt {
class ChangeRelay;
}
namespace tw::design {
class BrimSegmented;
}

namespace tw::popover {

// The choices of both rows: Auto and Low, and High on a Mac that offers it.
QList<std::pair<shared::PowerMode, QString>> powerModeOptions(bool offersHighPower);

// The modes to ask for when the user picks `mode` on one row: the other source keeps what the
// section shows for it (automatic for both while the modes are unknown).
core::PowerModeSettings powerModeChoice(const std::optional<core::PowerModeSettings>& shown,
                                        bool batteryRow, shared::PowerMode mode);

class PowerModeSection final : public QWidget {
  public:
    PowerModeSection(model::AppModel& model, bool titled, QWidget* parent = nullptr);
    ~PowerModeSection() override;

    // What a pick on one row does.
    void choose(bool batteryRow, shared::PowerMode mode);
    void sync();

  private:
    model::AppModel& model_;
    std::unique_ptr<platform::qt::ChangeRelay> relay_;
    design::BrimSegmented* battery_ = nullptr;
    design::BrimSegmented* adapter_ = nullptr;
};

}  // namespace tw::popover
