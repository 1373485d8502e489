#pragma once

// The popover's "Apps using energy" section: the three applications using the most energy right
// now, a link to the dashboard for the rest, and texts while measuring and while nothing uses
// noticeable power. Rows are kept by id across the monitor's updates, so the list does not flash.

#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/energy/AppEnergyUsage.hpp"
#include "platform/observe/Published.hpp"

class QVBoxLayout;

namespace tw::design {
class TabularLabel;
class TextButton;
class TextLine;
}  // namespace tw::design
namespace tw::model {
class LiveMonitor;
}

namespace tw::popover {

inline constexpr std::size_t kEnergySectionRows = 3;
inline constexpr int kEnergyListHeight = 78;

// Builds the icon beside a row's name; the application hands in the one the dashboard's list draws.
using RowIconFactory = std::function<QWidget*(const core::AppEnergyUsage&, QWidget* parent)>;

// What the section shows for the monitor's visible list.
struct EnergySectionContent {
    enum State { measuring, idle, rows };
    State state = measuring;
    std::vector<core::AppEnergyUsage> shown;  // the first three while `rows`
    std::optional<QString> more;              // "7 more" with ten entries; none up to three

    bool operator==(const EnergySectionContent&) const = default;
};
EnergySectionContent energySectionContent(bool ready,
                                          std::span<const core::AppEnergyUsage> visible);

// A row's hover help: set only for a row using significant energy.
QString energyRowHelp(const core::AppEnergyUsage& usage);

// One application: its icon, its name, and its watts (or processor share) in orange when it uses
// significant energy.
class EnergyAppRow final : public QWidget {
  public:
    EnergyAppRow(const core::AppEnergyUsage& usage, const RowIconFactory& icon,
                 QWidget* parent = nullptr);
    void setUsage(const core::AppEnergyUsage& usage);
    const core::AppEnergyUsage& usage() const { return usage_; }

  private:
    void showUsage();

    core::AppEnergyUsage usage_;
    design::TextLine* name_;
    design::TabularLabel* value_;
};

// What the section reads, and the notices after which it reads again.
struct EnergySectionSource {
    std::function<bool()> energyReady;
    std::function<std::vector<core::AppEnergyUsage>()> visibleEnergy;
    std::vector<const platform::observe::Signal<>*> changes;

    static EnergySectionSource of(model::LiveMonitor& live);
};

class EnergyPopoverSection final : public QWidget {
  public:
    // `showAll` opens the dashboard's overview, where the energy card lists every application.
    EnergyPopoverSection(EnergySectionSource source, RowIconFactory icon,
                         std::function<void()> showAll, QWidget* parent = nullptr);
    ~EnergyPopoverSection() override;

    // Reads the monitor again; its relay calls it on the turn after a change.
    void refresh();

    const EnergySectionContent& content() const { return content_; }
    // The rows in display order.
    std::vector<EnergyAppRow*> rows() const;
    const QWidget* list() const { return list_; }

  private:
    EnergySectionSource source_;
    RowIconFactory icon_;
    std::function<void()> showAll_;
    EnergySectionContent content_;
    design::TextButton* more_;
    QWidget* list_;
    QWidget* measuring_;
    QWidget* idle_;
    QWidget* rowsView_;
    QVBoxLayout* rowsLayout_;
    std::map<std::string, EnergyAppRow*> rowsById_;
    std::vector<std::string> order_;
};

}  // namespace tw::popover
