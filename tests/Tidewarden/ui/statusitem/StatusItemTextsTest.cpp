/*
 * Checks the texts and figures beside and behind the status item: the extras, the displayed level,
 * the low power tint and the tooltip. Most cases are rows of a table that pair an input with the
 * exact result. Those that need a battery reading start from a common snapshot whose competing
 * sources disagree, so a result shows which one was used.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "Tidewarden/ui/statusitem/StatusItemTexts.hpp"

namespace tw::statusitem {
namespace {

using model::HealthSource;
using model::MenuBarExtra;
using shared::PowerMode;

// A battery that is not plugged in and has no time estimates. The health sources differ on
// purpose: macOS reports 95, while the capacities give 4600 / 5000 = 92 %.
core::BatterySnapshot snapshot() {
    core::BatterySnapshot s;
    s.percent = 57;
    s.rawPercent = 56.5;
    s.temperatureC = 31.4;
    s.voltageV = 12;
    s.amperageA = -1;
    s.designCapacity = 5000;
    s.maxCapacity = 4600;
    s.macOSHealthPercent = 95;
    return s;
}

TEST(StatusItemTextsTest, ExtrasInStoredOrder) {
    struct Case {
        const char* name;
        // Edits a fresh copy of the snapshot, so a row states just what differs from it.
        std::function<void(core::BatterySnapshot&)> change;
        std::vector<MenuBarExtra> extras;
        HealthSource source;
        std::vector<std::string> texts;
    };
    // 36.5 becomes 36 because printf rounds an exact half to the even digit. A value that is
    // unknown shows a dash, but a design capacity of 0 gives 0 % instead of a division by zero.
    const Case cases[] = {
        {"temperature rounds as printf does",
         [](auto& s) { s.temperatureC = 36.5; },
         {MenuBarExtra::temperature},
         HealthSource::macOS,
         {"36°"}},
        {"unknown temperature",
         [](auto& s) { s.temperatureC = std::numeric_limits<double>::quiet_NaN(); },
         {MenuBarExtra::temperature},
         HealthSource::macOS,
         {"—"}},
        {"plugged in: time to full",
         [](auto& s) {
             // Both estimates are set, so the text proves the choice: 150 minutes to full reads 2h
             // 30m, where time to empty would read 30m.
             s.isPluggedIn = true;
             s.timeToFullMinutes = 150;
             s.timeToEmptyMinutes = 30;
         },
         {MenuBarExtra::timeRemaining},
         HealthSource::macOS,
         {"2h 30m"}},
        {"on battery: time to empty",
         [](auto& s) { s.timeToEmptyMinutes = 45; },
         {MenuBarExtra::timeRemaining},
         HealthSource::macOS,
         {"45m"}},
        {"no estimate",
         [](auto& s) { s.isPluggedIn = true; },
         {MenuBarExtra::timeRemaining},
         HealthSource::macOS,
         {"—"}},
        {"macOS health", [](auto&) {}, {MenuBarExtra::health}, HealthSource::macOS, {"95%"}},
        {"macOS health missing: capacities",
         [](auto& s) { s.macOSHealthPercent.reset(); },
         {MenuBarExtra::health},
         HealthSource::macOS,
         {"92%"}},
        {"hardware health ignores macOS",
         [](auto&) {},
         {MenuBarExtra::health},
         HealthSource::hardware,
         {"92%"}},
        {"design capacity 0",
         [](auto& s) { s.designCapacity = 0; },
         {MenuBarExtra::health},
         HealthSource::hardware,
         {"0%"}},
        {"order and duplicates kept",
         [](auto& s) { s.temperatureC = 30; },
         {MenuBarExtra::health, MenuBarExtra::temperature, MenuBarExtra::health},
         HealthSource::macOS,
         {"95%", "30°", "95%"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = snapshot();
        c.change(s);
        EXPECT_EQ(menuBarExtrasTexts(s, c.extras, c.source), c.texts);
    }
    // Without any reading there are no texts at all, not a dash for each extra.
    EXPECT_TRUE(
        menuBarExtrasTexts(std::nullopt, {MenuBarExtra::temperature}, HealthSource::macOS).empty());
}

TEST(StatusItemTextsTest, FiguresIgnoreTheProcessLocale) {
    // Qt switches the number locale to the user's; a figure must not follow it.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale returns null and changes nothing when the locale is not installed, so skipping
    // here leaves nothing to restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale here";
    auto s = snapshot();
    s.systemPowerW = 1234.5;
    const auto texts = menuBarExtrasTexts(s, {MenuBarExtra::power}, HealthSource::macOS);
    // The locale belongs to the whole process, so it is put back before the checks: a failing
    // ASSERT leaves the test at once.
    std::setlocale(LC_NUMERIC, previous.c_str());
    ASSERT_EQ(texts.size(), 1u);
    // 1234.5 must show neither a decimal mark nor a grouping mark, in either the German or the C
    // style.
    EXPECT_EQ(texts[0].find_first_of(".,"), std::string::npos) << texts[0];
}

TEST(StatusItemTextsTest, DisplayedLevel) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int percent;
        double raw;
        bool hardware;
        int shown;
    };
    // The raw level counts only with the hardware setting on. Halves round away from zero, unlike
    // the temperature's: 56.5 gives 57 and -0.5 gives -1, which also shows that the result is not
    // clamped to 0.
    const Case cases[] = {
        {57, 56.5, false, 57},
        {57, 56.5, true, 57},
        {57, 56.4, true, 56},
        {57, 99.5, true, 100},
        // A raw level that is no number shows macOS's, as the engine then decides with it.
        {57, nan, true, 57},
        {57, inf, true, 57},
        {57, nan, false, 57},
        {0, -0.5, true, -1},
    };
    for (const auto& c : cases) {
        auto s = snapshot();
        s.percent = c.percent;
        s.rawPercent = c.raw;
        const core::ChargeSettings settings{.useHardwarePercentage = c.hardware};
        EXPECT_EQ(displayedPercent(s, settings), c.shown) << c.raw << " " << c.hardware;
    }
    // With no reading the level is 0, even when the hardware level is asked for.
    EXPECT_EQ(displayedPercent(std::nullopt, {.useHardwarePercentage = true}), 0);
}

TEST(StatusItemTextsTest, LowPowerTintPerSource) {
    // The first mode applies on battery, the second on the charger.
    const core::PowerModeSettings lowOnBattery{PowerMode::low, PowerMode::automatic};
    const core::PowerModeSettings lowOnCharger{PowerMode::automatic, PowerMode::low};
    auto pluggedIn = snapshot();
    pluggedIn.isPluggedIn = true;
    struct Case {
        std::optional<core::PowerModeSettings> modes;
        std::optional<core::BatterySnapshot> snapshot;
        bool tinted;
    };
    // Only the mode of the source in use counts. Without a snapshot the battery's mode decides,
    // and without known modes nothing is tinted.
    const Case cases[] = {
        {std::nullopt, pluggedIn, false},
        {lowOnBattery, snapshot(), true},
        {lowOnBattery, pluggedIn, false},
        {lowOnCharger, pluggedIn, true},
        {lowOnCharger, snapshot(), false},
        {lowOnBattery, std::nullopt, true},
        {core::PowerModeSettings{PowerMode::high, PowerMode::high}, pluggedIn, false},
    };
    // The rows have no names, so a failure prints the index.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lowPowerTinted(cases[i].modes, cases[i].snapshot), cases[i].tinted) << i;
}

TEST(StatusItemTextsTest, Tooltip) {
    // Without a status the app's name stands in and the level is left out, as the 50 below shows
    // too.
    EXPECT_EQ(statusTooltip(std::nullopt, 0, std::nullopt), "Tidewarden");
    EXPECT_EQ(statusTooltip(core::ChargeStatus::holding(80), 80, std::nullopt),
              "Anchored at 80% — 80%");
    EXPECT_EQ(statusTooltip(std::nullopt, 50, core::Recommendation::sailing),
              "Tidewarden\nSuggestion: Turn on Drift");
    // The level of 81 differs from the 80 in the status text, so the two numbers cannot be mixed
    // up. The suggestion takes a line of its own.
    EXPECT_EQ(statusTooltip(core::ChargeStatus::holding(80), 81, core::Recommendation::chargeLimit),
              "Anchored at 80% — 81%\nSuggestion: Set a charge limit of 80%");
}

}  // namespace
}  // namespace tw::statusitem
