#pragma once

// The popover's six figures of the battery and the adapter from the latest reading: cycles, full
// charge, the hardware's own level, voltage, current and the adapter's watts. Before the first
// reading it shows only its title.

#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <utility>

#include "core/battery/BatterySnapshot.hpp"

namespace tw::model {
class AppModel;
}
namespace tw::platform::qt {
class ChangeRelay;
}
namespace tw::design {
class InfoRow;
}

namespace tw::popover {

// Label and value of the six rows, first column then second. Every figure is written the same
// way in any locale (the capacity's thousands with a comma, fractions with a point), and a
// figure the reading could not give is "—".
std::array<std::pair<QString, QString>, 6> statsRows(const core::BatterySnapshot& snapshot);

class StatsSection final : public QWidget {
  public:
    explicit StatsSection(model::AppModel& model, QWidget* parent = nullptr);
    ~StatsSection() override;

    // Present while there is a reading.
    const QWidget* rows() const { return columns_->isHidden() ? nullptr : columns_; }
    design::InfoRow* row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }
    void sync();

  private:
    model::AppModel& model_;
    std::unique_ptr<platform::qt::ChangeRelay> relay_;
    QWidget* columns_;
    std::array<design::InfoRow*, 6> rows_{};
};

}  // namespace tw::popover
