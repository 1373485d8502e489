/*
 * Checks two steps around a pair of power modes, one for battery and one for charger: working out
 * the commands that turn the current pair into the wanted one, and reading a pair from the text of
 * a pmset listing. Both are tables run by a short loop, so a new rule is one more row. The parser
 * gives a full pair or nothing, never half of one.
 */
#include <gtest/gtest.h>

#include "core/power/PowerModeSettings.hpp"

namespace tw::core {
namespace {

using shared::PowerMode;
using shared::PowerSourceScope;
constexpr auto automatic = PowerMode::automatic;
constexpr auto low = PowerMode::low;
constexpr auto high = PowerMode::high;

TEST(PowerModeCommand, FewestCommandsTable) {
    struct Case {
        PowerModeSettings current;
        PowerModeSettings wanted;
        std::vector<PowerModeCommand> expected;
    };
    // Pairs are written battery first, then charger. A wanted pair that already holds gives no
    // commands, and one that is alike on both sources gives a single command for all. Otherwise
    // each source that differs gets its own command, battery before charger; the vectors are
    // compared in order, so that order is part of the rule.
    const std::vector<Case> cases = {
        {{low, automatic}, {high, high}, {{PowerSourceScope::all, high}}},
        {{automatic, automatic}, {low, automatic}, {{PowerSourceScope::battery, low}}},
        {{automatic, automatic}, {automatic, high}, {{PowerSourceScope::charger, high}}},
        {{low, high}, {automatic, automatic}, {{PowerSourceScope::all, automatic}}},
        // Alike on both sources is one command even when one source already had it.
        {{high, automatic}, {high, high}, {{PowerSourceScope::all, high}}},
        {{low, automatic},
         {automatic, high},
         {{PowerSourceScope::battery, automatic}, {PowerSourceScope::charger, high}}},
        {{low, high}, {low, high}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PowerModeCommand::commands(c.current, c.wanted), c.expected)
            << shared::caseName(c.current.battery) << "/" << shared::caseName(c.current.charger)
            << " -> " << shared::caseName(c.wanted.battery) << "/"
            << shared::caseName(c.wanted.charger);
    }
}

// A row expects no value as soon as either section lacks a usable mode, even when the other one is
// complete.
TEST(PMSetParser, ListingsTable) {
    struct Case {
        std::string label;
        std::string listing;
        std::optional<PowerModeSettings> expected;
    };
    // The numbers 0, 1 and 2 after powermode mean automatic, low and high. An unusable number is
    // skipped without undoing or blocking a good one, so of the six odd values in one row only 002
    // counts, giving high. A header that is not recognised closes the section before it: after
    // "battery power:" in lower case, powermode 0 changes neither mode. Some literals are split
    // right after a hex escape because the next character, such as the A of "AC", would otherwise
    // be read as part of that escape.
    const std::vector<Case> cases = {
        {"both sections",
         "Battery Power:\n lowpowermode         1\n displaysleep         2\nAC Power:\n powermode  "
         "          2\n",
         PowerModeSettings{low, high}},
        {"powermode wins over lowpowermode, either order",
         "Battery Power:\n lowpowermode 1\n powermode 0\nAC Power:\n powermode 0\n lowpowermode "
         "1\n",
         PowerModeSettings{automatic, automatic}},
        {"lowpowermode other than 1 is automatic; the first one counts",
         "Battery Power:\n lowpowermode 0\n lowpowermode 1\nAC Power:\n lowpowermode 7\n",
         PowerModeSettings{automatic, automatic}},
        {"a later powermode replaces an earlier one",
         "Battery Power:\n powermode 1\n powermode 2\nAC Power:\n powermode 1\n",
         PowerModeSettings{high, low}},
        {"only the battery section", "Battery Power:\n powermode 1\n", std::nullopt},
        {"powermode out of range and no lowpowermode",
         "Battery Power:\n powermode 3\nAC Power:\n powermode 0\n", std::nullopt},
        {"lines before the first header and under other headers are ignored",
         "powermode 2\nSystem-wide power settings:\n Sleep On Power Button 1\n powermode 2\nUPS "
         "Power:\n powermode 2\n"
         "Battery Power:\n powermode 1\nAC Power:\n powermode 0\n",
         PowerModeSettings{low, automatic}},
        {"three words are not a setting",
         "Battery Power:\n powermode 1 extra\n powermode 1\nAC Power:\n powermode 1 extra\n",
         std::nullopt},
        {"indented header still counts; other case does not",
         "   Battery Power:   \n powermode 1\n\t AC Power:\n powermode 2\nbattery power:\n "
         "powermode 0\n",
         PowerModeSettings{low, high}},
        {"signs and leading zeros", "Battery Power:\n powermode +2\nAC Power:\n lowpowermode -1\n",
         PowerModeSettings{high, automatic}},
        {"numbers that are not decimal integers",
         "Battery Power:\n powermode 1.0\n powermode 0x1\n powermode \xEF\xBC\x92\n powermode -\n"
         " powermode 99999999999999999999\n powermode 002\nAC Power:\n powermode 0\n",
         PowerModeSettings{high, automatic}},
        {"carriage returns, vertical tabs and form feeds break lines",
         "Battery Power:\r\n powermode 1\r\nAC Power:\v powermode 2\f",
         PowerModeSettings{low, high}},
        {"next line, line and paragraph separators break lines",
         "Battery Power:\xC2\x85powermode 1\xE2\x80\xA8"
         "AC Power:\xE2\x80\xA9powermode 2",
         PowerModeSettings{low, high}},
        {"Unicode spaces trim and separate words",
         "\xE3\x80\x80"
         "Battery Power:\xC2\xA0\n\xE2\x80\x83powermode\xC2\xA0\xE2\x80\x89"
         "1\n"
         "AC Power:\n powermode\t2\xE2\x80\xAF\n",
         PowerModeSettings{low, high}},
        {"broken UTF-8 is just another word character",
         "Battery Power:\n power\xFFmode 1\n powermode 1\nAC Power:\n powermode 2\n",
         PowerModeSettings{low, high}},
        {"empty listing", "", std::nullopt},
    };
    // A failed row does not stop the loop, so the label is what tells which listing went wrong.
    for (const auto& c : cases) EXPECT_EQ(PMSetParser::parse(c.listing), c.expected) << c.label;
}

}  // namespace
}  // namespace tw::core
