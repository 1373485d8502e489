/*
 * Checks the pure functions that turn a battery reading, a charging decision and the settings into
 * the words, figures, tones and symbols of the dashboard's pages and cards. No widget or engine is
 * created: a test builds plain values, calls a function and compares what comes back. Two helpers
 * supply a ready reading and decision, which tests then alter field by field. Many tests are
 * tables of input and expected text, whose streamed suffix names the failing row. Locales are
 * passed in explicitly where dates or grouped numbers are compared, so the machine's own region
 * doesn't matter there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Tidewarden/ui/dashboard/OverviewTexts.hpp"
#include "Tidewarden/ui/design/Palette.hpp"

namespace tw::dashboard {
namespace {

using core::BatterySnapshot;
using core::CalibrationPhase;
using core::ChargeDecision;
using core::ChargeSettings;
using core::ChargeStatus;
using design::Tone;

// The placeholder for a figure that can't be given. It is kept as a QString so that it compares
// directly with a tile's or row's value, without going through text().
const QString kDash = QStringLiteral("\u2014");

// The two levels differ on purpose, 64 against 63.7, so a test can tell which one was used. The
// capacities give 4600 / 5000 = 92 %. Charging state, time estimates, adapter and condition stay
// at their defaults, so a test that depends on one of them has to set it.
BatterySnapshot reading(bool pluggedIn = true) {
    BatterySnapshot s;
    s.percent = 64;
    s.rawPercent = 63.7;
    s.isPluggedIn = pluggedIn;
    s.temperatureC = 31.25;
    s.voltageV = 12.0;
    s.amperageA = 0.5;
    s.designCapacity = 5000;
    s.maxCapacity = 4600;
    s.cycleCount = 212;
    return s;
}

// The status is the same in both variants, so a difference between two results can come only from
// the adapter flag.
ChargeDecision decisionWith(bool adapterEnabled) {
    ChargeDecision d;
    d.status = ChargeStatus::discharging(80);
    d.adapterEnabled = adapterEnabled;
    return d;
}

// A std::string compares with a literal by content and is printed readably when a check fails. The
// conversion gives UTF-8, which is what the literals with "°", "·" and "—" are compared as.
std::string text(const QString& value) {
    return value.toStdString();
}

TEST(DashboardSections, TableAndPowerSubtitle) {
    struct Row {
        DashboardSection section;
        const char* title;
        const char* symbol;
        Tone tone;
    };
    const Row rows[] = {
        {DashboardSection::overview, "Dashboard", "square.grid.2x2", Tone::info},
        {DashboardSection::history, "History", "chart.line.uptrend.xyaxis", Tone::danger},
        {DashboardSection::charging, "Charging", "bolt.batteryblock", Tone::warning},
        {DashboardSection::power, "Power", "bolt.horizontal.circle", Tone::success},
        {DashboardSection::schedule, "Schedule", "calendar.badge.clock", Tone::processing},
        {DashboardSection::general, "General", "gearshape", Tone::neutral},
        {DashboardSection::system, "System", "wrench.and.screwdriver", Tone::neutral},
    };
    // The flag passed to sectionInfo() changes wording on the power page, so the table runs with
    // it on and only asks that a subtitle exists. The exact subtitles are compared below, with the
    // flag both on and off.
    for (const Row& row : rows) {
        SectionInfo info = sectionInfo(row.section, true);
        EXPECT_EQ(text(info.title), row.title);
        EXPECT_EQ(info.symbol, row.symbol) << row.title;
        EXPECT_EQ(info.tone, row.tone) << row.title;
        EXPECT_FALSE(info.subtitle.isEmpty()) << row.title;
    }
    EXPECT_EQ(text(sectionInfo(DashboardSection::power, true).subtitle),
              "Energy mode, keep awake and MagSafe light");
    EXPECT_EQ(text(sectionInfo(DashboardSection::power, false).subtitle),
              "Energy mode and keep awake");
    // Only the power page's subtitle follows the light.
    EXPECT_EQ(sectionInfo(DashboardSection::history, false).subtitle,
              sectionInfo(DashboardSection::history, true).subtitle);
}

// Holding, sailing and running on battery are steady states and get no dot. Top-up and the safety
// floor count as activity, like charging itself.
TEST(DashboardSections, PillDotOnlyWhileSomethingHappens) {
    const std::pair<ChargeStatus, bool> cases[] = {
        {ChargeStatus::charging(80), true},
        {ChargeStatus::heatProtection(36), true},
        {ChargeStatus::discharging(80), true},
        {ChargeStatus::calibrating(CalibrationPhase::chargeToFull()), true},
        {ChargeStatus::topUp(), true},
        {ChargeStatus::safetyFloor(), true},
        {ChargeStatus::holding(80), false},
        {ChargeStatus::sailing(75), false},
        {ChargeStatus::onBattery(), false},
    };
    for (const auto& [status, dot] : cases) {
        EXPECT_EQ(pillShowsDot(status), dot) << ChargeStatus::caseNames.of(status.value);
    }
}

// Reading is lenient and writing is exact. A stored 60, 300 or 900 maps to its window, while an
// absent, negative or in-between number such as 120 falls back to five minutes.
TEST(LiveWindowBinding, ReadsAnyNumberAndWritesTheThree) {
    const std::pair<std::optional<long long>, LiveWindow> reads[] = {
        {60, LiveWindow::oneMinute},
        {300, LiveWindow::fiveMinutes},
        {900, LiveWindow::fifteenMinutes},
        {120, LiveWindow::fiveMinutes},
        {std::nullopt, LiveWindow::fiveMinutes},
        {-60, LiveWindow::fiveMinutes},
    };
    for (const auto& [stored, window] : reads) {
        // The -1 stands for an absent value in the failure message alone; get() receives the
        // optional itself.
        EXPECT_EQ(LiveWindowBinding::get(stored), window) << stored.value_or(-1);
    }
    EXPECT_EQ(LiveWindowBinding::set(LiveWindow::oneMinute), 60);
    EXPECT_EQ(LiveWindowBinding::set(LiveWindow::fiveMinutes), 300);
    EXPECT_EQ(LiveWindowBinding::set(LiveWindow::fifteenMinutes), 900);
    // The strict conversion underneath reports 120 as no window at all. The five-minute fallback
    // therefore belongs to the binding, and a caller of this function has to handle the empty
    // result.
    EXPECT_EQ(liveWindowFromSeconds(120), std::nullopt);
    EXPECT_EQ(text(title(LiveWindow::fifteenMinutes)), "15 min");
}

// Without a reading the units stay beside the dashes, so a tile doesn't lose its unit while it
// waits. The order of the tiles is part of the contract, because the tests below pick them by
// index: 0 is the charger, 2 the battery power, 3 the temperature and 4 the time.
TEST(LiveStrip, TilesBeforeAReading) {
    auto tiles = liveSegments(std::nullopt, std::nullopt);
    const char* units[] = {"W", "W", "W", "°C", ""};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(tiles[i].value, kDash) << i;
        EXPECT_EQ(text(tiles[i].unit), units[i]) << i;
    }
    EXPECT_EQ(text(tiles[4].label), "Time left");
    EXPECT_EQ(tiles[4].color, design::Palette::accent());
}

// "Off" is a word and not a figure, so a "W" left behind it would read as "Off W".
TEST(LiveStrip, ChargerOffOnBatteryWithoutUnit) {
    auto tiles = liveSegments(reading(false), std::nullopt);
    EXPECT_EQ(text(tiles[0].value), "Off");
    EXPECT_TRUE(tiles[0].unit.isEmpty());
}

// A power that would show as zero at one decimal must carry no sign: plain signed formatting would
// turn 0.04 into "+0.0" and -0.04 into "-0.0", flickering around rest. Outside that band the plus
// is written out, so 1.5 W becomes "+1.5".
TEST(LiveStrip, BatteryPowerSignAndDeadBand) {
    // Battery power is voltage × current; 10 V makes the current a tenth of the watts.
    const std::pair<double, const char*> cases[] = {
        {0.04, "0.0"},
        {-0.04, "0.0"},
        {1.5, "+1.5"},
        {-2.0, "-2.0"},
    };
    for (const auto& [watts, shown] : cases) {
        BatterySnapshot s = reading(true);
        s.voltageV = 10;
        s.amperageA = watts / 10;
        core::PowerFlow flow(s);
        // Checks the premise before the text: if the flow computed other watts from these volts
        // and amperes, the expected strings below would mean nothing.
        ASSERT_NEAR(flow.batteryW, watts, 1e-9);
        EXPECT_EQ(text(liveSegments(s, std::nullopt)[2].value), shown) << watts;
    }
}

TEST(LiveStrip, UnreadableTemperatureIsADashWithItsUnit) {
    BatterySnapshot s = reading();
    s.temperatureC = std::numeric_limits<double>::quiet_NaN();
    auto tile = liveSegments(s, std::nullopt)[3];
    EXPECT_EQ(tile.value, kDash);
    EXPECT_EQ(text(tile.unit), "°C");
    s.temperatureC = 31.25;
    // 31.25 is exact in binary, so this is a true tie at one decimal, and it goes to the even
    // digit: "31.2", not "31.3".
    EXPECT_EQ(text(liveSegments(s, std::nullopt)[3].value), "31.2");
}

// The tile first chooses between time to full and time left, then formats the minutes. Both
// estimates, 42 and 125, are set in every snapshot but the last two kinds, so a wrong choice shows
// up as the wrong figure and not as a dash.
TEST(TimeToGoTile, FullOrLeftByPlugAndAdapter) {
    BatterySnapshot charging = reading(true);
    charging.isCharging = true;
    charging.timeToFullMinutes = 42;
    charging.timeToEmptyMinutes = 125;
    // Plugged in but no longer charging: the label stays "To full", yet the 42 minutes still in
    // the reading must not be shown.
    BatterySnapshot atLimit = charging;
    atLimit.isCharging = false;
    BatterySnapshot onBattery = charging;
    onBattery.isPluggedIn = false;
    // Zero minutes counts as no estimate and gives a dash, not "0m".
    BatterySnapshot empty0 = onBattery;
    empty0.timeToEmptyMinutes = 0;
    // The adapter found switched off although the engine keeps it on: the battery powers the Mac.
    BatterySnapshot foundOff = atLimit;
    // Almost no power from the adapter while the current flows out of the battery: these
    // measurements outweigh a decision that says the adapter is enabled.
    foundOff.adapterPowerW = 0.1;
    foundOff.amperageA = -1.2;

    struct Case {
        std::optional<BatterySnapshot> snapshot;
        std::optional<ChargeDecision> decision;
        const char* label;
        const char* value;
    };
    // The decision matters only when it contradicts the plug: with the adapter disabled, even a
    // charging reading turns to "Time left", and 125 minutes become 2 × 60 + 5, "2h 5m". Without a
    // decision the reading alone decides.
    const Case cases[] = {
        {charging, std::nullopt, "To full", "42m"},
        {charging, decisionWith(true), "To full", "42m"},
        {atLimit, std::nullopt, "To full", "—"},
        {charging, decisionWith(false), "Time left", "2h 5m"},
        {foundOff, decisionWith(true), "Time left", "2h 5m"},
        {onBattery, std::nullopt, "Time left", "2h 5m"},
        {empty0, std::nullopt, "Time left", "—"},
        {std::nullopt, std::nullopt, "Time left", "—"},
    };
    for (const Case& c : cases) {
        LiveStripSegment tile = timeToGoTile(c.snapshot, c.decision);
        EXPECT_EQ(text(tile.label), c.label) << c.value;
        EXPECT_EQ(text(tile.value), c.value) << c.label;
        EXPECT_TRUE(tile.unit.isEmpty());
        EXPECT_EQ(tile.symbol, "clock.fill");
        // The expected help is derived from the label actually shown, so this checks that the two
        // agree; the label itself was compared with the table above.
        EXPECT_EQ(text(tile.help), text(tile.label) == "To full"
                                       ? "Time until the battery reaches the limit or full"
                                       : "Battery time left at the current power use");
    }
}

TEST(ChargeControlTexts, LimitLabel) {
    // The arguments are the stored limit, the sailing floor and the limit being dragged. A dragged
    // value replaces the stored one and also drops the "from" part, as the third line shows with a
    // floor of 75 still given.
    EXPECT_EQ(text(limitDragLabel(80, std::nullopt, std::nullopt)), "Limit 80%");
    EXPECT_EQ(text(limitDragLabel(80, 75, std::nullopt)), "Limit 80% · from 75%");
    EXPECT_EQ(text(limitDragLabel(80, 75, 85)), "Limit 85%");
    EXPECT_EQ(text(limitDragLabel(80, std::nullopt, 85)), "Limit 85%");

    ChargeSettings settings;
    settings.chargeLimit = 80;
    EXPECT_EQ(sailingFloor(settings), std::nullopt);
    settings.sailingEnabled = true;
    settings.sailingLevel = 5;
    // The floor is the limit minus the level, 80 - 5 = 75. With sailing off, as just before, there
    // is none.
    EXPECT_EQ(sailingFloor(settings), 75);
    // The floor is taken from the clamped limit.
    settings.chargeLimit = 140;
    // 140 is first brought down to 100, and 100 - 5 = 95. Subtracting from the raw setting would
    // have given 135.
    EXPECT_EQ(sailingFloor(settings), 95);
    // A stored level far out of range: where the engine resumes, with no overflow.
    settings.sailingLevel = std::numeric_limits<int>::min();
    // 100 minus the smallest int is 2147483748, above what an int holds, so the result stops at
    // the largest int. Plain int subtraction would be undefined behaviour here.
    EXPECT_EQ(sailingFloor(settings), std::numeric_limits<int>::max());
}

// By default macOS's whole percent is shown. With the hardware percentage chosen, the raw level is
// rounded to the nearest whole, so 79.5 reads "80%"; the two sources are set far apart to make a
// mix-up obvious.
TEST(ChargeControlTexts, LevelText) {
    ChargeSettings settings;
    EXPECT_EQ(levelText(std::nullopt, settings), kDash);
    BatterySnapshot s = reading();
    s.percent = 64;
    s.rawPercent = 79.5;
    EXPECT_EQ(text(levelText(s, settings)), "64%");
    settings.useHardwarePercentage = true;
    EXPECT_EQ(text(levelText(s, settings)), "80%");
    // A raw level that is no number gives way to macOS's, as in the engine's decision.
    s.rawPercent = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(text(levelText(s, settings)), "64%");
}

TEST(ChargeControlTexts, ModeChips) {
    ChargeSettings settings;
    settings.sailingEnabled = true;
    settings.sailingLevel = 5;
    settings.heatProtectionEnabled = true;
    settings.maxTemperatureC = 35;
    settings.automaticDischarge = true;
    // The second argument tells whether this Mac can switch its charger off. The chips come in a
    // fixed order: drift, heat protection, automatic discharge.
    auto chips = modeChips(settings, true);
    EXPECT_EQ(text(chips[0].title), "Drift");
    EXPECT_EQ(chips[0].value, QStringLiteral("5%"));
    EXPECT_TRUE(chips[0].on);
    EXPECT_EQ(text(chips[0].help),
              "Let the battery drift 5% below the limit before charging again.");
    EXPECT_EQ(chips[1].value, QStringLiteral("35°"));
    EXPECT_EQ(text(chips[1].help), "Pause charging while the battery is above 35 °C.");
    EXPECT_TRUE(chips[1].on);
    // Automatic discharge is a plain switch with no figure of its own, so its value is absent and
    // not an empty string.
    EXPECT_EQ(chips[2].value, std::nullopt);
    EXPECT_TRUE(chips[2].on);
    // A stored "on" never shows on a Mac that cannot switch its charger off.
    EXPECT_FALSE(modeChips(settings, false)[2].on);
}

TEST(CalibrationTexts, StatusLineAndButton) {
    EXPECT_EQ(text(calibrationStatusLine(std::nullopt)),
              "Never calibrated. It keeps the percentage accurate and takes a few hours.");
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Noon UTC, so every time zone the tests run in sees the same day.
    const Date date = dateFromUnixSeconds(1773489600);  // 2026-03-14 12:00 UTC
    EXPECT_EQ(text(calibrationStatusLine(date, english)), "Last calibrated Mar 14, 2026.");
    EXPECT_EQ(text(dayAndMonth(date, english)), "Mar 14");
    // In a German region: its order, in the application's English.
    const QLocale german(QLocale::German, QLocale::Germany);
    // The locale decides the order of day and month, while the month's name stays English.
    EXPECT_EQ(text(calibrationStatusLine(date, german)), "Last calibrated 14 Mar 2026.");
    EXPECT_EQ(text(dayAndMonth(date, german)), "14 Mar");

    // The plug is looked at first in these cases: unplugged, the help asks for the adapter, and
    // only when plugged in does a charger that can't be switched off become the reason. An enabled
    // button uses the same help field to say what it starts.
    struct Case {
        bool plugged;
        bool canSwitch;
        bool enabled;
        const char* help;
    };
    const Case cases[] = {
        {false, true, false, "Connect the adapter to calibrate"},
        {true, false, false,
         "This Mac can't switch off its charger, so it can't discharge or calibrate while plugged "
         "in. Unplug it to run on the battery."},
        {true, true, true, "Start the five steps now"},
    };
    for (const Case& c : cases) {
        StartButtonState state = calibrationStartButton(c.plugged, c.canSwitch);
        EXPECT_EQ(state.enabled, c.enabled) << c.help;
        EXPECT_EQ(text(state.help), c.help);
    }
}

TEST(CalibrationTexts, StepDetail) {
    const Date start = dateFromUnixSeconds(1'700'000'000);
    ChargeSettings settings;
    settings.chargeLimit = 80;
    BatterySnapshot s = reading();
    s.percent = 79;
    s.rawPercent = 79.5;

    // Without a reading there is no level to name, so the detail is absent altogether and not a
    // text with a dash.
    EXPECT_EQ(stepDetail(CalibrationPhase::chargeToFull(), std::nullopt, settings, start),
              std::nullopt);
    EXPECT_EQ(text(*stepDetail(CalibrationPhase::chargeToFull(), s, settings, start)),
              "Now 79%, charging to 100%");
    EXPECT_EQ(text(*stepDetail(CalibrationPhase::rechargeToFull(), s, settings, start)),
              "Now 79%, charging to 100%");
    EXPECT_EQ(text(*stepDetail(CalibrationPhase::dischargeToLow(), s, settings, start)),
              "Now 79%, running down to 15%");

    // The hold counts whole minutes up, from 60 at its start to 0 once the hour is over.
    const std::pair<double, const char*> holds[] = {
        {0, "About 60 min left"},     {1, "About 60 min left"},   {60, "About 59 min left"},
        {3599.5, "About 0 min left"}, {3600, "About 0 min left"}, {5000, "About 0 min left"},
    };
    for (const auto& [after, shown] : holds) {
        EXPECT_EQ(text(*stepDetail(CalibrationPhase::holdFull(start), s, settings,
                                   addSeconds(start, after))),
                  shown)
            << after;
    }

    // The same reading now says 80, because the raw 79.5 is used and rounded; the step texts
    // follow the percentage setting as the charge card's level does.
    settings.useHardwarePercentage = true;
    EXPECT_EQ(text(*stepDetail(CalibrationPhase::dischargeToLow(), s, settings, start)),
              "Now 80%, running down to 15%");
    // The target of the last step is the limit after clamping: 10 is raised to 20, and 120 further
    // down is lowered to 100.
    settings.chargeLimit = 10;
    EXPECT_EQ(text(*stepDetail(CalibrationPhase::returnToLimit(), s, settings, start)),
              "Now 80%, back to 20%");
    settings.chargeLimit = 120;
    EXPECT_EQ(text(*stepDetail(CalibrationPhase::returnToLimit(), s, settings, start)),
              "Now 80%, back to 100%");
}

TEST(HealthCard, ToneByFigureAndSource) {
    using model::HealthSource;
    EXPECT_EQ(healthTone(std::nullopt, HealthSource::macOS), Tone::neutral);
    // Both sides of each threshold: 85 and above is good, 75 to 84 is a warning, and anything
    // lower is danger.
    const std::pair<int, Tone> macOS[] = {
        {85, Tone::success}, {84, Tone::warning}, {75, Tone::warning}, {74, Tone::danger}};
    for (const auto& [figure, tone] : macOS) {
        BatterySnapshot s = reading();
        s.macOSHealthPercent = figure;
        EXPECT_EQ(healthTone(s, HealthSource::macOS), tone) << figure;
    }
    BatterySnapshot s = reading();
    // 99 would give success, so the warning expected below proves that the hardware source ignores
    // macOS's figure.
    s.macOSHealthPercent = 99;
    s.designCapacity = 5000;
    s.maxCapacity = 4248;  // 84.96 %: warning, no rounding first
    EXPECT_EQ(healthTone(s, HealthSource::hardware), Tone::warning);
    s.macOSHealthPercent.reset();
    // macOS wanted but not in the reading: the capacities decide.
    EXPECT_EQ(healthTone(s, HealthSource::macOS), Tone::warning);
    // With no design capacity there is no ratio to work out. The tone is then danger, unlike a
    // missing reading, which is neutral.
    s.designCapacity = 0;
    EXPECT_EQ(healthTone(s, HealthSource::hardware), Tone::danger);
}

TEST(HealthCard, Rows) {
    using model::HealthSource;
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Although macOS's figure is asked for, there is none to show, so the label falls back to the
    // hardware one. The rows are health, cycles, capacity, condition and last calibration.
    auto none = healthRows(std::nullopt, HealthSource::macOS, std::nullopt, std::nullopt, english);
    // Stops the test here if the count is off, because the lines below index the vector without a
    // bounds check.
    ASSERT_EQ(none.size(), 5u);
    EXPECT_EQ(text(none[0].label), "Health (hardware)");
    EXPECT_EQ(none[0].value, kDash);
    EXPECT_EQ(none[0].tone, std::nullopt);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(none[i].value, kDash) << i;
    EXPECT_EQ(text(none[4].value), "Never");

    BatterySnapshot s = reading();
    s.macOSHealthPercent = 91;
    s.maxCapacity = 4563;
    s.designCapacity = 5000;
    s.condition = "Normal";
    // The health figure comes in as ready text and is only respaced, "91%" to "91 %". Its tone is
    // worked out separately, from the reading.
    auto rows = healthRows(s, HealthSource::macOS, std::string("91%"), std::nullopt, english);
    EXPECT_EQ(text(rows[0].label), "Health (macOS)");
    EXPECT_EQ(text(rows[0].value), "91 %");
    EXPECT_EQ(rows[0].tone, Tone::success);
    EXPECT_EQ(text(rows[1].value), "212");
    EXPECT_EQ(text(rows[2].value), "4,563 / 5,000 mAh");
    EXPECT_EQ(rows[3].symbol, "checkmark.seal.fill");
    EXPECT_EQ(rows[3].tone, Tone::success);

    s.condition = "Service Recommended";
    rows = healthRows(s, HealthSource::hardware, std::string("91.3%"), std::nullopt, english);
    EXPECT_EQ(text(rows[0].label), "Health (hardware)");
    EXPECT_EQ(text(rows[0].value), "91.3 %");
    EXPECT_EQ(rows[3].symbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(rows[3].tone, Tone::warning);
    // Whatever the battery calls itself is shown as it came.
    EXPECT_EQ(text(rows[3].value), "Service Recommended");

    // A German region writes the card the same way as the voltage and the temperature beside it:
    // "8.322 / 8.579 mAh" and "19. Dec" once stood next to "12.187 V".
    s.maxCapacity = 8322;
    s.designCapacity = 8579;
    const QLocale german(QLocale::German, QLocale::Germany);
    const Date calibrated = dateFromUnixSeconds(1797681600);  // 2026-12-19 12:00 UTC
    rows = healthRows(s, HealthSource::hardware, std::string("97.0%"), calibrated, german);
    // Grouping keeps the English comma, and the date takes the region's order without its dot.
    EXPECT_EQ(text(rows[2].value), "8,322 / 8,579 mAh");
    EXPECT_EQ(text(rows[4].value), "19 Dec");
}

TEST(AdapterCard, RowsAndMissingTexts) {
    EXPECT_EQ(adapterRows(std::nullopt), std::nullopt);
    EXPECT_EQ(text(adapterMissingText(std::nullopt)), "Connect a charger to see its details.");
    BatterySnapshot s = reading(false);
    // Being unplugged isn't what counts here: the rows are missing because the reading carries no
    // adapter. Further down, the same unplugged reading gets its rows as soon as an adapter is
    // set.
    EXPECT_EQ(adapterRows(s), std::nullopt);
    EXPECT_EQ(text(adapterMissingText(s)), "The battery powers your Mac. About — left.");
    s.timeToEmptyMinutes = 65;
    EXPECT_EQ(text(adapterMissingText(s)), "The battery powers your Mac. About 1h 5m left.");

    s.adapter = core::AdapterInfo{};
    // Zero figures are still figures and are printed with their decimals, none for watts, one for
    // volts and two for amperes. Empty texts become dashes.
    auto zero = adapterRows(s);
    ASSERT_TRUE(zero);
    ASSERT_EQ(zero->size(), 6u);
    EXPECT_EQ(text((*zero)[0].value), "0 W");
    EXPECT_EQ(text((*zero)[1].value), "0.0 V");
    EXPECT_EQ(text((*zero)[2].value), "0.00 A");
    for (int i = 3; i < 6; ++i) EXPECT_EQ((*zero)[i].value, kDash) << i;

    // The rows don't follow the order of the fields: the maker, given fifth, comes before the
    // name, given fourth. The field left empty here has no row. The angle brackets and the
    // ampersand must come through unescaped.
    s.adapter = core::AdapterInfo{96, 20.5, 4.7, "96W USB-C <Power>", "Maker & Co", {}, "1.2"};
    auto rows = adapterRows(s);
    EXPECT_EQ(text((*rows)[0].value), "96 W");
    EXPECT_EQ(text((*rows)[1].value), "20.5 V");
    EXPECT_EQ(text((*rows)[2].value), "4.70 A");
    EXPECT_EQ(text((*rows)[3].value), "Maker & Co");
    EXPECT_EQ(text((*rows)[4].value), "96W USB-C <Power>");
    EXPECT_EQ(text((*rows)[5].value), "1.2");
}

}  // namespace
}  // namespace tw::dashboard
