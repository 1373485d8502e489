// The dashboard's charts with a week of made-up but plausible readings: a laptop charged to its
// limit overnight, used on battery in the day, asleep (0 W) at night.

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>

#include "Tidewarden/model/history/HistoryLoader.hpp"
#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/dashboard/charts/HistoryCharts.hpp"
#include "Tidewarden/ui/dashboard/charts/LiveChartsGrid.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"

namespace tw::screenshots {
namespace {

using dashboard::BatteryLevelChart;
using dashboard::HealthTrendChart;
using dashboard::HistoryChart;
using dashboard::PowerChart;
using dashboard::TemperatureChart;

Date dateOf(const QDateTime& at) {
    return dateFromUnixSeconds(at.toSecsSinceEpoch());
}

// A small fixed wobble, so the lines are not ruler-straight and renders repeat exactly.
double wobble(int i) {
    // The weights 0.6 and 0.4 add up to 1, so the result stays within -1 and 1 and callers can
    // scale it to a known largest swing.
    return std::sin(i * 1.7) * 0.6 + std::sin(i * 0.31) * 0.4;
}

// One reading every 28 minutes for `days` days up to `now`.
std::vector<core::BatterySample> week(const SceneContext& context, int days, double heat) {
    std::vector<core::BatterySample> samples;
    // Integer division: 7 days give 360 readings, 1 day gives 51 because 1440 / 28 is cut from
    // 51.4.
    const int count = days * 24 * 60 / 28;
    const Date end = dateOf(context.now);
    double level = 62;
    for (int i = 0; i < count; ++i) {
        // Counts back from the end, so the last reading falls exactly on `now` and the list runs
        // oldest first. With 51 readings the first lies 50 × 28 minutes, or 23 h 20 min, earlier.
        const Date at = addSeconds(end, -(count - 1 - i) * 28 * 60.0);
        // Hour of the day in UTC, as Unix time has no zone offset; card() sets the chart to UTC
        // too, so the nights line up with its axis.
        const int hour = static_cast<int>(std::fmod(unixSeconds(at) / 3600, 24));
        const bool asleep = hour < 7 || hour >= 23;
        const bool atDesk = hour >= 9 && hour < 17;
        core::BatterySample s;
        s.timestamp = at;
        s.isPluggedIn = asleep;
        if (asleep) {
            // Plugged in through the night, the level climbs by 6 a reading and stops at 80: from
            // 62 it would go 68, 74, 80.
            level = std::min(80.0, level + 6);
            s.systemPowerW = 0;
        } else {
            // The wobble moves each drop by at most 0.3, so the level falls at every waking
            // reading, by 2.3 to 2.9 at the desk and 1.1 to 1.7 otherwise, until the floor of 12
            // holds it.
            level = std::max(12.0, level - (atDesk ? 2.6 : 1.4) - 0.3 * wobble(i));
            // Stays above zero: 7 - 4 leaves at least 3 W. A reading whose index divides by 17
            // gets a 9 W spike, so the highest possible is 14 + 4 + 9 = 27 W.
            s.systemPowerW = (atDesk ? 14 : 7) + 4 * wobble(i) + (i % 17 == 0 ? 9 : 0);
        }
        s.percent = static_cast<std::int64_t>(std::lround(level));
        s.temperatureC = heat + (asleep ? 0 : 3) + wobble(i);
        samples.push_back(s);
    }
    return samples;
}

// A card holding a chart at a fixed height, as the history page places them.
design::BrimCard* card(const QString& title, const QString& subtitle, const char* symbol,
                       HistoryChart* chart, int height) {
    auto* box =
        new design::BrimCard({title, subtitle, QString::fromLatin1(symbol), std::nullopt, 14});
    chart->view()->setTimeZone(QTimeZone::utc());
    chart->setFixedHeight(height);
    box->addContent(chart);
    return box;
}

// The column layout belongs to the widget. Scenes cast layout() back to QVBoxLayout to add rows,
// so changing its type here breaks those casts.
std::unique_ptr<QWidget> page(int width) {
    auto widget = std::make_unique<QWidget>();
    widget->setFixedWidth(width);
    auto* column = new QVBoxLayout(widget.get());
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(18);
    return widget;
}

}  // namespace

std::unique_ptr<QWidget> levelChartScene(const SceneContext& context) {
    auto widget = page(720);
    auto samples = week(context, 7, 30);
    auto* limited = new BatteryLevelChart;
    limited->setData(samples, 80);
    auto* full = new BatteryLevelChart;
    // A limit of 100 draws no rule; the levels reach the top of the scale.
    for (auto& s : samples) s.percent = std::min<std::int64_t>(100, s.percent + 20);
    full->setData(samples, 100);
    widget->layout()->addWidget(card(QStringLiteral("Battery level"),
                                     QStringLiteral("From 62% to 80%. Plugged in 33% of the time."),
                                     "battery.75percent", limited, 210));
    widget->layout()->addWidget(card(QStringLiteral("Battery level"),
                                     QStringLiteral("Limit 100: no rule"), "battery.75percent",
                                     full, 210));
    return widget;
}

std::unique_ptr<QWidget> powerTemperatureScene(const SceneContext& context) {
    auto widget = page(720);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    auto* power = new PowerChart;
    power->setSamples(week(context, 7, 30));
    auto* cool = new TemperatureChart;
    cool->setData(week(context, 7, 29), 35);
    row->addWidget(card(QStringLiteral("Power use"), QStringLiteral("Whole-system draw, watts"),
                        "bolt", power, 170));
    row->addWidget(card(QStringLiteral("Temperature"), QStringLiteral("Battery, °C"),
                        "thermometer.medium", cool, 170));
    static_cast<QVBoxLayout*>(widget->layout())->addLayout(row);

    auto* second = new QHBoxLayout;
    second->setSpacing(16);
    auto* day = new PowerChart;
    auto lastDay = week(context, 1, 30);
    day->setSamples(lastDay);
    auto* hot = new TemperatureChart;
    // Every reading more than 2 °C above Heat Guard's 35 °C: the rule lies below the scale.
    hot->setData(week(context, 1, 40), 35);
    second->addWidget(
        card(QStringLiteral("Power use"), QStringLiteral("The last day"), "bolt", day, 170));
    second->addWidget(card(QStringLiteral("Temperature"), QStringLiteral("Readings above 40 °C"),
                           "thermometer.medium", hot, 170));
    static_cast<QVBoxLayout*>(widget->layout())->addLayout(second);
    return widget;
}

std::unique_ptr<QWidget> healthTrendScene(const SceneContext& context) {
    auto widget = page(720);
    std::vector<core::DailyHealth> points;
    const QDate today = context.now.date();
    for (int i = 0; i < 150; ++i) {
        // Days the Mac was off have no point at all; the line runs across them.
        if (i % 23 == 5 || i % 23 == 6 || (i > 60 && i < 66)) continue;
        core::DailyHealth day;
        // i = 149 is today and i = 0 lies 149 days back. Each point sits at midnight UTC of its
        // day.
        day.day = dateOf(today.addDays(i - 149).startOfDay(QTimeZone::utc()));
        day.healthPercent = 96.5 - i * 0.03 + 0.35 * wobble(i);
        // macOS gives its figure on some days only, in whole percent.
        if (i % 4 != 1 && !(i > 90 && i < 110)) {
            // The slow fall shows as whole steps: i = 0 gives 95, and i = 149 gives 95 - 3.725 =
            // 91.275, stored as 91. On the other days the field is left as constructed.
            day.macOSHealthPercent = static_cast<std::int64_t>(std::lround(95 - i * 0.025));
        }
        points.push_back(day);
    }
    auto* trend = new HealthTrendChart;
    trend->setPoints(points);
    widget->layout()->addWidget(card(QStringLiteral("Health over time"),
                                     QStringLiteral("Battery and macOS, one point a day"),
                                     "heart.text.square", trend, 190));

    // A new battery holding more than its design capacity, and no figure from macOS: every
    // value above 100.5, so the scale's top follows the data.
    std::vector<core::DailyHealth> fresh;
    for (int i = 0; i < 20; ++i) {
        core::DailyHealth day;
        day.day = dateOf(today.addDays(i - 19).startOfDay(QTimeZone::utc()));
        day.healthPercent = 104.2 - i * 0.05 + 0.2 * wobble(i);
        fresh.push_back(day);
    }
    auto* high = new HealthTrendChart;
    high->setPoints(fresh);
    widget->layout()->addWidget(card(QStringLiteral("Health over time"),
                                     QStringLiteral("A new battery above its design capacity"),
                                     "heart.text.square", high, 190));
    return widget;
}

std::unique_ptr<QWidget> emptyChartsScene(const SceneContext& context) {
    auto widget = page(720);
    auto* grid = new QGridLayout;
    grid->setSpacing(16);
    auto one = week(context, 1, 30);
    // Keeps just the oldest reading, so the level and power charts get a single point, which
    // cannot form a line; the other two charts get no data at all.
    one.resize(1);
    auto* level = new BatteryLevelChart;
    level->setData(one, 80);
    auto* power = new PowerChart;
    power->setSamples(one);
    auto* temperature = new TemperatureChart;
    temperature->setData({}, 35);
    auto* health = new HealthTrendChart;
    health->setPoints({});
    grid->addWidget(
        card(QStringLiteral("Battery level"), QString(), "battery.75percent", level, 170), 0, 0);
    grid->addWidget(card(QStringLiteral("Power use"), QString(), "bolt", power, 170), 0, 1);
    grid->addWidget(
        card(QStringLiteral("Temperature"), QString(), "thermometer.medium", temperature, 170), 1,
        0);
    grid->addWidget(
        card(QStringLiteral("Health over time"), QString(), "heart.text.square", health, 170), 1,
        1);
    static_cast<QVBoxLayout*>(widget->layout())->addLayout(grid);
    return widget;
}

}  // namespace tw::screenshots

namespace tw::screenshots {
namespace {

using dashboard::LiveChartsGrid;
using dashboard::LiveChartsInput;

// A live monitor's rings after `seconds` of readings once a second, ending at `end`.
void fillLive(LiveChartsInput& input, Date end, int seconds, bool hot) {
    input.system = core::TimedRing<core::SystemSample>(900);
    input.energyTrend = core::TimedRing<std::map<std::string, double>>(900);
    // Runs from the oldest reading to the newest and includes both ends, so 400 seconds give 401
    // readings, with the last one exactly at `end`. `i` counts the seconds left and `t` the
    // seconds passed.
    for (int i = seconds; i >= 0; --i) {
        const Date at = addSeconds(end, -i);
        const double t = seconds - i;
        // Between 11 - 4.5 = 6.5 W and 11 + 4.5 + 6 = 21.5 W. The 6 W burst lasts 12 readings out
        // of 90 and, as `i` runs down to 0, the newest 12 are in one.
        const double load =
            11 + 3 * std::sin(t / 23) + 1.5 * std::sin(t / 7) + (i % 90 < 12 ? 6 : 0);
        const double adapter = 30 + std::sin(t / 30);
        // The last value is what the adapter supplies beyond the load. The adapter gives at least
        // 29 W and the load takes at most 21.5 W, so it stays positive, at 7.5 W or more. The hot
        // temperature stays at 35.9 °C or more, above the limit of 35 that liveGridFullScene sets.
        core::SystemSample s{at, (hot ? 36.2 : 31.0) + 0.3 * std::sin(t / 25) + 0.0004 * t, load,
                             adapter, adapter - load};
        input.system.append(s, at);
        std::map<std::string, double> apps = {
            {"com.example.browser", 4.2 + 1.5 * std::sin(t / 17) + 0.6 * std::sin(t / 6)},
            {"com.example.editor", 2.1 + 0.5 * std::sin(t / 11)},
            {"com.example.music", 1.1 + 0.2 * std::sin(t / 13)},
            {"com.example.mail", i % 120 < 15 ? 2.4 : 0.3},
        };
        // The compiler starts later in the window: absent before, drawn at 0 W there.
        if (i < seconds / 2) apps["com.example.compiler"] = 6 + 2 * std::sin(t / 19);
        input.energyTrend.append(apps, at);
    }
    input.latestReading = end;
}

std::vector<core::AppEnergyUsage> energyRows() {
    // The ids match the keys fillLive writes, so a row and its trend can be paired; the notes
    // entry has no trend there. Rows are listed from the highest watts to the lowest.
    const std::tuple<const char*, const char*, double> rows[] = {
        {"com.example.compiler", "Compiler", 7.9}, {"com.example.browser", "Browser", 4.6},
        {"com.example.editor", "Editor", 2.3},     {"com.example.mail", "Mail", 1.2},
        {"com.example.music", "Music", 1.1},       {"com.example.notes", "Notes", 0.4},
    };
    std::vector<core::AppEnergyUsage> out;
    for (const auto& [id, name, watts] : rows) {
        core::AppEnergyUsage row;
        row.id = id;
        row.name = name;
        row.watts = watts;
        out.push_back(row);
    }
    return out;
}

std::unique_ptr<QWidget> gridScene(int width, const LiveChartsInput& input) {
    auto widget = page(width);
    auto* grid = new LiveChartsGrid;
    grid->setFixedHeight(340);
    grid->setInput(input);
    widget->layout()->addWidget(grid);
    return widget;
}

core::BatterySnapshot snapshotAt(double temperature, bool plugged) {
    core::BatterySnapshot s;
    s.percent = 78;
    s.rawPercent = 77.6;
    s.temperatureC = temperature;
    s.isPluggedIn = plugged;
    s.voltageV = 12.6;
    s.amperageA = 1.45;  // charging at about 18 W
    s.systemPowerW = 12.4;
    s.adapterPowerW = 31.2;
    return s;
}

}  // namespace

std::unique_ptr<QWidget> liveGridEmptyScene(const SceneContext& context) {
    LiveChartsInput input;
    input.now = dateOf(context.now);
    input.windowSeconds = 300;
    return gridScene(720, input);
}

std::unique_ptr<QWidget> liveGridCollectingScene(const SceneContext& context) {
    LiveChartsInput input;
    input.now = dateOf(context.now);
    input.windowSeconds = 300;
    fillLive(input, input.now, 14, false);
    input.energyReady = false;
    input.snapshot = snapshotAt(31.2, true);
    input.samples = week(context, 1, 30);
    // Keeps the two newest samples. It needs at least two to be present, as end() - 2 would
    // otherwise be out of range; one day gives 51.
    input.samples.erase(input.samples.begin(), input.samples.end() - 2);
    input.settings.chargeLimit = 80;
    return gridScene(720, input);
}

std::unique_ptr<QWidget> liveGridFullScene(const SceneContext& context) {
    LiveChartsInput input;
    input.now = dateOf(context.now);
    input.windowSeconds = 300;
    // 400 seconds of readings reach back past the 300 second window, so they fill it. The
    // compiler's begin 199 seconds before the end, inside the window.
    fillLive(input, input.now, 400, true);
    input.energyReady = true;
    input.visibleEnergy = energyRows();
    input.snapshot = snapshotAt(36.4, true);
    input.settings.heatProtectionEnabled = true;
    input.settings.maxTemperatureC = 35;
    input.settings.chargeLimit = 80;
    input.samples = week(context, 1, 30);
    // Narrow cards: the power legend drops its units to fit.
    return gridScene(600, input);
}

// The overview's day card as the loader gives it: a point every four minutes (one bucket of the
// day), a hole of 132 minutes where the application was closed, and the last hours held at the
// limit.
std::unique_ptr<QWidget> liveGridHistoryGapScene(const SceneContext& context) {
    LiveChartsInput input;
    input.now = dateOf(context.now);
    input.windowSeconds = 300;
    fillLive(input, input.now, 400, true);
    input.energyReady = true;
    input.visibleEnergy = energyRows();
    input.snapshot = snapshotAt(31.4, true);
    input.settings.chargeLimit = 80;
    const double end = unixSeconds(input.now);
    double level = 64;
    for (int i = 0; i < 360; ++i) {
        // i = 359 lands on `now`; i = 0 is 359 × 4 minutes, or 23 h 56 min, earlier.
        const double t = end - (359 - i) * 240.0;
        const double hoursAgo = (end - t) / 3600;
        // Both bounds are strict, so the readings exactly 9 and 11.2 hours old are kept and the
        // hole between them is 132 minutes, with 32 readings left out. The loop moves on before
        // the level changes, so charging resumes where it stopped.
        if (hoursAgo > 9 && hoursAgo < 9 + 132.0 / 60) continue;  // the application was closed
        if (hoursAgo > 16) {
            level = std::max(20.0, level - 0.35 - 0.2 * wobble(i));
        } else if (hoursAgo > 3) {
            // Rises between 16 and 3 hours ago and stops at the limit of 80. For the last three
            // hours neither branch runs and the level stays.
            level = std::min(80.0, level + 0.6);
        }
        core::BatterySample s;
        s.timestamp = dateFromUnixSeconds(t);
        // The wobble is added to the stored figure only, so it never builds up in `level`: held at
        // 80, the last hours read 79 to 81.
        s.percent = static_cast<std::int64_t>(std::lround(level + (hoursAgo < 3 ? wobble(i) : 0)));
        s.temperatureC = 30 + wobble(i);
        input.samples.push_back(s);
    }
    // Taken from the loader's own rule for a day, so the scene follows it if that changes.
    input.historyGapSeconds = model::HistoryLoader::gapSeconds(model::HistoryLoader::Range::day);
    return gridScene(720, input);
}

}  // namespace tw::screenshots
