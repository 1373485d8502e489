/*
 * Shows the recorded samples of a chosen range as three charts, with the health view below.
 * HistoryView owns the loader and a poll task; results and model changes reach refresh(), which
 * hands plain values to HistoryDisplay::present(), and that redraws only the charts whose inputs
 * differ from the ones last shown. Choosing a range goes from the picker to setRange(), which
 * replaces the poll. Hiding the view drops the poll and showing it starts a new one, with the
 * validity of the task handle telling whether one is held.
 */
#include "Tidewarden/ui/dashboard/pages/HistoryPage.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/present/ShownLevel.hpp"
#include "Tidewarden/ui/dashboard/charts/HistoryCharts.hpp"
#include "Tidewarden/ui/dashboard/pages/HealthPage.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "platform/qt/ChangeRelay.hpp"
#include "platform/qt/QtStrings.hpp"

namespace tw::dashboard {

using platform::qt::toQString;

namespace {

// The order here is the order of the segments in the picker.
constexpr HistoryDisplay::Range kOffered[] = {
    HistoryDisplay::Range::week, HistoryDisplay::Range::month, HistoryDisplay::Range::quarter};

}  // namespace

// Reads the effective settings, while the temperature limit in refresh() comes from the stored
// ones. HealthView calls this too, so both views show the same limit.
int shownLimit(model::AppModel& model) {
    return present::shownLimit(model.engine().effectiveSettings());
}

namespace {

// The chart is made by the caller, which keeps its own pointer to it for later data; only the card
// is created here.
design::BrimCard* chartCard(const QString& title, std::optional<QString> subtitle,
                            const QString& symbol, HistoryChart* chart, int height,
                            QWidget* parent) {
    auto* card =
        new design::BrimCard({title, std::move(subtitle), symbol, std::nullopt, 14}, parent);
    chart->setFixedHeight(height);
    card->addContent(chart);
    return card;
}

}  // namespace

// Takes the first and last sample as the ends of the period, so the samples must be in time order.
// With four samples running from 40 to 80 percent, two of them plugged in, the share is 2 / 4 *
// 100 = 50.
std::optional<QString> HistoryView::summaryText(const std::vector<core::BatterySample>& samples) {
    // Also keeps front(), back() and the division below from meeting an empty list.
    if (samples.empty()) return std::nullopt;
    const auto plugged = std::count_if(samples.begin(), samples.end(),
                                       [](const core::BatterySample& s) { return s.isPluggedIn; });
    const double share = static_cast<double>(plugged) / static_cast<double>(samples.size()) * 100.0;
    return QStringLiteral("From ") + toQString(present::percentText(samples.front().percent)) +
           QStringLiteral(" to ") + toQString(present::percentText(samples.back().percent)) +
           QStringLiteral(". Plugged in ") + toQString(present::formatNumber("%.0f%%", share)) +
           QStringLiteral(" of the time.");
}

HistoryDisplay::HistoryDisplay(Range range, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    QList<design::BrimSegmented::Option> options;
    // Each option carries its range as an integer, which HistoryView casts back when the option is
    // picked.
    for (Range r : kOffered) {
        options.append({QVariant(static_cast<int>(r)), toQString(rawValue(r))});
    }
    picker_ = new design::BrimSegmented(options, QVariant(static_cast<int>(range)), false, this);
    picker_->setMaximumWidth(300);
    column->addWidget(picker_, 0, Qt::AlignLeft);

    level_ = new BatteryLevelChart(this);
    // The subtitle is the summary line, shown only while there is one.
    levelCard_ = chartCard(QStringLiteral("Battery level"), QString(),
                           QStringLiteral("battery.75percent"), level_, 210, this);
    column->addWidget(levelCard_);

    auto* pair = new QHBoxLayout();
    pair->setSpacing(16);
    power_ = new PowerChart(this);
    temperature_ = new TemperatureChart(this);
    pair->addWidget(
        chartCard(QStringLiteral("Power use"), QStringLiteral("Whole-system draw, watts"),
                  QStringLiteral("bolt"), power_, 170, this),
        1, Qt::AlignTop);
    pair->addWidget(chartCard(QStringLiteral("Temperature"), QStringLiteral("Battery, °C"),
                              QStringLiteral("thermometer.medium"), temperature_, 170, this),
                    1, Qt::AlignTop);
    column->addLayout(pair);
    column->addStretch(1);
    // Fills `shown_` for the first time, with the summary line hidden because there are no
    // samples.
    present({}, 100, 35);
}

void HistoryDisplay::present(const std::vector<core::BatterySample>& samples, int limit,
                             double heatLimitC, double gapSeconds) {
    // The page hears of every change of the model, every tick of the engine; the samples change
    // every 30 s and the limits when the user sets them, and only then is a chart drawn again.
    const bool newSamples =
        !shown_ || shown_->samples != samples || shown_->gapSeconds != gapSeconds;
    // `newSamples` is true while `shown_` is empty, so the right-hand side is only evaluated once
    // there is something to compare with. The same holds for the temperature test below.
    if (newSamples || shown_->limit != limit) {
        level_->setData(samples, core::ChargeSettings::clampedLimit(limit), gapSeconds);
    }
    if (newSamples) power_->setSamples(samples, gapSeconds);
    if (newSamples || shown_->heatLimitC != heatLimitC) {
        temperature_->setData(samples, heatLimitC, gapSeconds);
    }
    if (newSamples) {
        // The card was given an empty subtitle rather than none, so that there is a line to fill
        // here.
        if (auto* subtitle = levelCard_->header()->subtitleLine()) {
            const auto summary = HistoryView::summaryText(samples);
            subtitle->setPlainText(summary.value_or(QString()));
            subtitle->setVisible(summary.has_value());
        }
        shown_ = Shown{samples, gapSeconds, limit, heatLimitC};
    } else {
        // Only the limits can differ here, so the sample list is not copied again.
        shown_->limit = limit;
        shown_->heatLimitC = heatLimitC;
    }
}

HistoryView::HistoryView(model::AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      loader_(std::make_unique<model::HistoryLoader>(model.background())) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    display_ = new HistoryDisplay(range_, this);
    column->addWidget(display_);
    // Connected before any pick can happen; the integer is the one stored in the option by
    // HistoryDisplay.
    connect(display_->rangePicker(), &design::BrimSegmented::picked, this,
            [this](const QVariant& value) { setRange(static_cast<Range>(value.toInt())); });

    loaderRelay_ = new platform::qt::ChangeRelay(loader_->objectWillChange, this);
    modelRelay_ = new platform::qt::ChangeRelay(model_.objectWillChange, this);
    connect(loaderRelay_, &platform::qt::ChangeRelay::changed, this, &HistoryView::refresh);
    connect(modelRelay_, &platform::qt::ChangeRelay::changed, this, &HistoryView::refresh);
    refresh();
    startPolling();
}

HistoryView::~HistoryView() {
    poll_.cancel();
}

void HistoryView::setRange(Range range) {
    // Picking the current range again does not restart a poll that is held. Without a valid
    // handle, the same range still starts one.
    if (range == range_ && poll_.valid()) return;
    range_ = range;
    {
        // Keeps setSelection() from leading back into setRange() through the picker's signal. The
        // braces end the block before polling starts.
        const QSignalBlocker block(display_->rangePicker());
        display_->rangePicker()->setSelection(QVariant(static_cast<int>(range)));
    }
    startPolling();
}

void HistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The constructor has already started a poll, so the first showing normally finds a valid
    // handle and does not load twice.
    if (!poll_.valid()) startPolling();
}

void HistoryView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    poll_.cancel();
    // Cancelling alone is not enough: showEvent() looks at valid(), so the handle is replaced by
    // an empty one.
    poll_ = {};
}

// The old task is cancelled before its handle is overwritten, so the view holds one poll at most.
// `range_` is read here, which is why setRange() stores it first.
void HistoryView::startPolling() {
    poll_.cancel();
    // The loop is the loader's, over the model's store; the loader stops it publishing once it
    // is superseded or gone, whatever the executor does with the cancelled task.
    poll_ = platform::async::spawn(model_.mainActor(),
                                   loader_->pollSamples(range_, model_.history().get()));
}

// Passes everything each time, whichever relay fired; present() sorts out what changed. The gap
// length comes from the loader along with the samples.
void HistoryView::refresh() {
    display_->present(loader_->samples.get(), shownLimit(model_),
                      model_.engine().settings().get().maxTemperatureC,
                      loader_->samplesGapSeconds.get());
}

HistoryPage::HistoryPage(model::AppModel& model, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    // The two views share the model but each has its own loader and relays.
    column->addWidget(new HistoryView(model, this));
    column->addWidget(new HealthView(model, this));
}

}  // namespace tw::dashboard
