/*
 * Lists six battery and adapter figures in two columns of three. The constructor lays out the rows
 * with their labels and no values; sync, run once there and then on model changes, fills the
 * values from statsRows or hides both columns when there is no snapshot. Labels, figures and rows_
 * share one order, first column before second.
 */
#include "Tidewarden/ui/popover/StatsSection.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>
#include <string_view>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "platform/qt/ChangeRelay.hpp"

namespace tw::popover {

namespace {

const QString kDash = QString::fromStdString(std::string(present::kNoValue));

const std::array<QString, 6> kLabels = {QStringLiteral("Cycles"),   QStringLiteral("Full charge"),
                                        QStringLiteral("Hardware"), QStringLiteral("Voltage"),
                                        QStringLiteral("Current"),  QStringLiteral("Adapter")};

QString figure(std::string_view format, double value) {
    return QString::fromStdString(present::figureText(format, value));
}

}  // namespace

// A maxCapacity of 4382 reads "4,382 mAh". The adapter's unit is added only when there is an
// adapter, so a missing one shows a bare dash, not a dash with " W".
std::array<std::pair<QString, QString>, 6> statsRows(const core::BatterySnapshot& s) {
    return {{
        {kLabels[0], QString::number(s.cycleCount)},
        {kLabels[1],
         QString::fromStdString(present::groupedNumber(s.maxCapacity)) + QStringLiteral(" mAh")},
        {kLabels[2], figure("%.1f%%", s.rawPercent)},
        {kLabels[3], figure("%.2f V", s.voltageV)},
        {kLabels[4], figure("%.2f A", s.amperageA)},
        {kLabels[5], s.adapter ? QString::number(s.adapter->watts) + QStringLiteral(" W") : kDash},
    }};
}

StatsSection::StatsSection(model::AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new design::PanelTitle(QStringLiteral("Battery"), "battery.75percent",
                                             design::Tone::success));
    columns_ = new QWidget;
    auto* pair = new QHBoxLayout(columns_);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(16);
    // Fills column by column: c = 1 and r = 2 give index 5, "Adapter".
    for (int c = 0; c < 2; ++c) {
        auto* rows = new QVBoxLayout;
        rows->setSpacing(4);
        for (int r = 0; r < 3; ++r) {
            auto* row =
                new design::InfoRow(kLabels[static_cast<std::size_t>(c * 3 + r)], QString());
            rows_[static_cast<std::size_t>(c * 3 + r)] = row;
            rows->addWidget(row);
        }
        pair->addLayout(rows, 1);
    }
    column->addWidget(columns_);
    relay_ = std::make_unique<platform::qt::ChangeRelay>(model_.objectWillChange);
    connect(relay_.get(), &platform::qt::ChangeRelay::changed, this, &StatsSection::sync);
    sync();
}

// Placed here because deleting the relay needs its full type.
StatsSection::~StatsSection() = default;

void StatsSection::sync() {
    const auto& snapshot = model_.shownSnapshot();
    // Hiding the shared parent removes both columns at once. The return that follows must stay
    // ahead of the dereference, since the snapshot may be empty.
    columns_->setHidden(!snapshot);
    if (!snapshot) return;
    const auto rows = statsRows(*snapshot);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Only the value is set: the label dates from the constructor, so statsRows must keep the
        // order of kLabels.
        rows_[i]->setValue(rows[i].second);
    }
}

}  // namespace tw::popover
