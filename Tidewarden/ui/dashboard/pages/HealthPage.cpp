/*
 * Draws the lower health section and keeps it current. HealthView owns the loader and starts one
 * load; a change of the loader or of the model then leads to refresh(), which collects the days,
 * insight, reading, warm threshold and limit and passes them to HealthDisplay::present(). The
 * display never asks the model for anything: it compares the days with those last drawn and hands
 * the rest on. The detail rows are built once and later matched to new values by position, so
 * their order and number have to stay fixed.
 */
#include "Tidewarden/ui/dashboard/pages/HealthPage.hpp"

#include <QVBoxLayout>

#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/ui/dashboard/charts/HistoryCharts.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "platform/qt/ChangeRelay.hpp"
#include "platform/qt/QtStrings.hpp"

namespace tw::dashboard {

using platform::qt::toQString;

// The number and order of rows do not depend on the reading: a missing serial number becomes the
// no-value text instead of leaving its row out. HealthDisplay::present() writes values back by
// index and needs this.
std::vector<DetailRow::Fields> HealthView::detailRows(const core::BatterySnapshot& snapshot) {
    return {
        {QStringLiteral("Voltage"), toQString(present::figureText("%.3f V", snapshot.voltageV)),
         std::nullopt},
        {QStringLiteral("Current"), toQString(present::figureText("%.3f A", snapshot.amperageA)),
         std::nullopt},
        {QStringLiteral("Nominal capacity"),
         QString::number(snapshot.nominalCapacity) + QStringLiteral(" mAh"), std::nullopt},
        {QStringLiteral("Hardware charge"),
         toQString(present::figureText("%.1f %%", snapshot.rawPercent)), std::nullopt},
        {QStringLiteral("Serial number"),
         snapshot.serial ? toQString(*snapshot.serial) : toQString(present::kNoValue),
         std::nullopt},
    };
}

HealthDisplay::HealthDisplay(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* trendCard = new design::BrimCard(
        {QStringLiteral("Health over time"), QStringLiteral("Battery and macOS, one point per day"),
         QStringLiteral("chart.xyaxis.line"),
         QStringLiteral("Battery: full-charge capacity ÷ design capacity, from the battery's own "
                        "chip. macOS: the Maximum Capacity in System Settings, which macOS "
                        "averages over many days."),
         14},
        this);
    trend_ = new HealthTrendChart(trendCard);
    trend_->setFixedHeight(190);
    trendCard->addContent(trend_);
    column->addWidget(trendCard);

    auto* insightCard = new design::BrimCard({QStringLiteral("Why health changed"), std::nullopt,
                                              QStringLiteral("magnifyingglass"), std::nullopt, 14},
                                             this);
    insight_ = new HealthInsightCard(insightCard);
    insightCard->addContent(insight_);
    column->addWidget(insightCard);

    detailsCard_ = new design::BrimCard({QStringLiteral("Battery details"), std::nullopt,
                                         QStringLiteral("info.circle"), std::nullopt, 14},
                                        this);
    // The rows stay; each reading only changes their values.
    auto* rows = new design::RowStack(detailsCard_);
    // The empty snapshot only supplies titles and the number of rows; its values are not seen,
    // since the card stays hidden until a reading arrives.
    for (const auto& fields : HealthView::detailRows(core::BatterySnapshot{})) {
        details_.push_back(new DetailRow(fields, rows));
        rows->addRow(details_.back());
    }
    detailsCard_->addContent(rows);
    column->addWidget(detailsCard_);
    // Spare height stays under the cards instead of stretching them.
    column->addStretch(1);
    // Has to come last, as it uses the charts, cards and rows made above. It also stores an empty
    // day list, so a later call that still has no days leaves the trend chart alone.
    present({}, {});
}

void HealthDisplay::present(const std::vector<core::DailyHealth>& health,
                            HealthInsightCard::Inputs insight) {
    // Heard at every tick of the engine; the days change once per showing.
    if (!health_ || *health_ != health) {
        trend_->setPoints(health);
        health_ = health;
    }
    // Copied out first because the next line moves `insight` away.
    const auto snapshot = insight.snapshot;
    insight_->setInputs(std::move(insight));

    detailsCard_->setVisible(snapshot.has_value());
    // Hidden rows keep their old values; the call that shows the card again also overwrites them.
    if (!snapshot) return;
    const auto rows = HealthView::detailRows(*snapshot);
    // Only the values are taken over; titles stay as they were built.
    for (std::size_t i = 0; i < rows.size(); ++i) details_[i]->setValue(rows[i].value);
}

HealthView::HealthView(model::AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      loader_(std::make_unique<model::HistoryLoader>(model.background())) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    display_ = new HealthDisplay(this);
    column->addWidget(display_);

    loaderRelay_ = new platform::qt::ChangeRelay(loader_->objectWillChange, this);
    modelRelay_ = new platform::qt::ChangeRelay(model_.objectWillChange, this);
    connect(loaderRelay_, &platform::qt::ChangeRelay::changed, this, &HealthView::refresh);
    connect(modelRelay_, &platform::qt::ChangeRelay::changed, this, &HealthView::refresh);
    // Shows what the model already knows, such as the current reading, without waiting for the
    // load.
    refresh();

    // Once per showing: the warm threshold is the one set now; the card labels the hours with
    // whatever it is when drawn.
    load_ = platform::async::spawn(
        model_.mainActor(), loader_->loadHealth(model_.history().get(),
                                                model_.engine().settings().get().maxTemperatureC));
}

HealthView::~HealthView() {
    // Runs before the members are destroyed, so the task is cancelled while the loader it came
    // from still exists.
    load_.cancel();
}

void HealthView::refresh() {
    display_->present(loader_->health.get(),
                      {loader_->insight.get(), model_.shownSnapshot(),
                       model_.engine().settings().get().maxTemperatureC, shownLimit(model_)});
}

}  // namespace tw::dashboard
