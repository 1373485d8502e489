/*
 * Checks the functions that turn charge statuses, outlooks, task actions, repeat rules, minutes
 * and temperatures into the English text a user reads. Most tests walk a table of values paired
 * with the exact text expected, so a change of wording has to be made here too. The last part
 * repeats the locale-sensitive texts under a German process locale. Its fixture changes state
 * shared by the whole process, the C and C++ locales and two environment variables, and puts it
 * back afterwards.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <optional>

#include "Tidewarden/model/charging/StatusTexts.hpp"

namespace tw::model {
namespace {

using core::CalibrationPhase;
using core::ChargeOutlook;
using core::ChargeSettings;
using core::ChargeStatus;
using core::RepeatRule;
using core::TaskAction;
using shared::PowerMode;

// Sunday comes first, so day number n is found at index n - 1: 1 is "Sun" and 7 is "Sat". Passing
// the names in keeps the repeat-rule table independent of the machine's language.
const platform::locale::WeekdayNames kEnglish = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

TEST(StatusTexts, EveryStatusHasItsShortTitleTitleAndDetail) {
    struct Case {
        ChargeStatus status;
        std::string shortTitle, title, detail;
    };
    // The first two rows sit on either side of a boundary: 99 is named as a target, 100 is plain
    // charging. 35.04 shows the rounding to one decimal. The date given to holdFull does not
    // appear in its text, so any date would do.
    const std::vector<Case> cases = {
        {ChargeStatus::charging(99), "Charging", "Charging to 99%", "Charging will pause at 99%."},
        {ChargeStatus::charging(100), "Charging", "Charging", "Charging normally."},
        {ChargeStatus::holding(80), "Anchored", "Anchored at 80%",
         "Charging is paused. The adapter powers your Mac directly."},
        {ChargeStatus::sailing(75), "Drifting", "Drifting to 75%",
         "Letting the battery drift down, charging resumes at 75%."},
        {ChargeStatus::heatProtection(35.04), "Cooling", "Cooling Down",
         "Battery is 35.0 \u00b0C. Charging resumes after it cools."},
        {ChargeStatus::discharging(50), "Discharging", "Discharging to 50%",
         "The adapter is bypassed, the battery powers your Mac."},
        {ChargeStatus::calibrating(CalibrationPhase::chargeToFull()), "Calibrating",
         "Calibrating \u00b7 1/5", "Charging to 100%"},
        {ChargeStatus::calibrating(CalibrationPhase::holdFull(dateFromReferenceSeconds(0))),
         "Calibrating", "Calibrating \u00b7 2/5", "Holding at 100% for 1 hour"},
        {ChargeStatus::calibrating(CalibrationPhase::dischargeToLow()), "Calibrating",
         "Calibrating \u00b7 3/5", "Discharging to 15%"},
        {ChargeStatus::calibrating(CalibrationPhase::rechargeToFull()), "Calibrating",
         "Calibrating \u00b7 4/5", "Recharging to 100%"},
        {ChargeStatus::calibrating(CalibrationPhase::returnToLimit()), "Calibrating",
         "Calibrating \u00b7 5/5", "Returning to your limit"},
        {ChargeStatus::onBattery(), "On battery", "On Battery",
         "The battery is powering your Mac."},
        {ChargeStatus::topUp(), "Full Sail", "Full Sail",
         "Charging to 100% and holding until you unplug."},
        {ChargeStatus::safetyFloor(), "Low battery", "Low Battery \u2013 Charging",
         "Below 10%, Tidewarden always charges."},
    };
    ChargeSettings settings;
    for (const auto& c : cases) {
        EXPECT_EQ(shortTitle(c.status), c.shortTitle) << c.status;
        EXPECT_EQ(title(c.status), c.title) << c.status;
        EXPECT_EQ(detail(c.status), c.detail) << c.status;
        // Heat protection is left out because its explanation depends on the settings and differs
        // from its detail. It has its own test further down.
        if (!c.status.is<ChargeStatus::HeatProtection>()) {
            EXPECT_EQ(explanation(c.status, settings), c.detail) << c.status;
        }
    }
    // A target above 100 is not "Charging to 101%".
    EXPECT_EQ(title(ChargeStatus::charging(101)), "Charging");
}

TEST(StatusTexts, OutlooksReadAsTheNextStep) {
    // An unknown time gives "Heading to", while a time of 0 keeps the "Reaches" sentence and shows
    // a dash, as formatMinutes does. 65 minutes become 1h 5m. The calibration step uses the same
    // numbering as the status titles, where rechargeToFull is 4/5.
    const std::vector<std::pair<ChargeOutlook, std::string>> cases = {
        {ChargeOutlook::resumesAt(78), "Resumes charging at 78%"},
        {ChargeOutlook::chargesBackTo(80), "Then charges back up to 80%"},
        {ChargeOutlook::reaches(80, std::nullopt), "Heading to 80%"},
        {ChargeOutlook::reaches(100, 65), "Reaches 100% in about 1h 5m"},
        {ChargeOutlook::reaches(80, 0), "Reaches 80% in about \u2014"},
        {ChargeOutlook::resumesBelow(34.5), "Resumes at 34.5 \u00b0C or cooler"},
        {ChargeOutlook::backToLimitAfterUnplug(80), "Back to your 80% limit after you unplug"},
        {ChargeOutlook::limitWhenPluggedIn(60), "Your 60% limit applies when you plug in"},
        {ChargeOutlook::calibration(CalibrationPhase::rechargeToFull()), "Step 4 of 5"},
    };
    for (const auto& [outlook, expected] : cases) EXPECT_EQ(text(outlook), expected) << outlook;
}

TEST(StatusTexts, TaskActionsAndRepeatRulesHaveTheirLabels) {
    // The two power modes appear in the order they are given, so the last two rows would catch a
    // swap.
    const std::vector<std::pair<TaskAction, std::string>> actions = {
        {TaskAction::setLimit(80), "Set limit to 80%"},
        {TaskAction::topUp(), "Full Sail to 100%"},
        {TaskAction::discharge(40), "Discharge to 40%"},
        {TaskAction::calibrate(), "Start Calibration"},
        {TaskAction::pause(), "Pause Charging"},
        {TaskAction::powerMode(PowerMode::low, PowerMode::automatic),
         "Power mode: Low Power / Automatic"},
        {TaskAction::powerMode(PowerMode::automatic, PowerMode::high),
         "Power mode: Automatic / High Power"},
    };
    for (const auto& [action, expected] : actions) EXPECT_EQ(title(action), expected);

    // Days are listed in week order whatever order they were given in: {7, 1} reads "Sun, Sat".
    // Numbers outside 1 to 7 are dropped, so {0, 3, 8} leaves just "Tue". When no valid day
    // remains, as with {9} or an empty set, the label falls back to "Weekly".
    const std::vector<std::pair<RepeatRule, std::string>> rules = {
        {RepeatRule::once(), "Once"},
        {RepeatRule::daily(), "Daily"},
        {RepeatRule::weekdays(), "Weekdays"},
        {RepeatRule::weekends(), "Weekends"},
        {RepeatRule::weekly({7, 1}), "Sun, Sat"},
        {RepeatRule::weekly({4, 2, 6}), "Mon, Wed, Fri"},
        {RepeatRule::weekly({0, 3, 8}), "Tue"},
        {RepeatRule::weekly({9}), "Weekly"},
        {RepeatRule::weekly({}), "Weekly"},
        {RepeatRule::biweekly(), "Every 2 weeks"},
        {RepeatRule::monthly(), "Monthly"},
        {RepeatRule::yearly(), "Yearly"},
    };
    for (const auto& [rule, expected] : rules)
        EXPECT_EQ(title(rule, kEnglish), expected) << expected;
}

TEST(StatusTexts, FormatMinutes) {
    // Missing, negative and zero minutes all give a dash. Hours appear from 60 on and the minutes
    // are then kept even at zero, so 60 is "1h 0m". 1439 is 23 * 60 + 59, the last minute before a
    // full day.
    const std::vector<std::pair<std::optional<int>, std::string>> cases = {
        {std::nullopt, "\u2014"},
        {-5, "\u2014"},
        {0, "\u2014"},
        {1, "1m"},
        {45, "45m"},
        {59, "59m"},
        {60, "1h 0m"},
        {65, "1h 5m"},
        {120, "2h 0m"},
        {1439, "23h 59m"},
    };
    for (const auto& [minutes, expected] : cases) {
        EXPECT_EQ(formatMinutes(minutes), expected)
            << (minutes ? std::to_string(*minutes) : "none");
    }
}

TEST(StatusTexts, TheHeatExplanationNamesWhereChargingResumes) {
    ChargeSettings settings;
    settings.heatProtectionEnabled = true;
    settings.maxTemperatureC = 35.0;
    // Charging resumes half a degree below the maximum: 35.0 - 0.5 = 34.5. The measured 36.26 is
    // rounded to 36.3 only for display.
    EXPECT_EQ(explanation(ChargeStatus::heatProtection(36.26), settings),
              "Battery is 36.3 \u00b0C. Charging resumes at 34.5 \u00b0C.");
    // A second maximum proves that the resume point follows the setting: 40.0 gives 39.5.
    settings.maxTemperatureC = 40.0;
    EXPECT_EQ(explanation(ChargeStatus::heatProtection(41.0), settings),
              "Battery is 41.0 \u00b0C. Charging resumes at 39.5 \u00b0C.");
    // Without a pause the detail stands, even while warm.
    EXPECT_EQ(explanation(ChargeStatus::holding(80), settings), detail(ChargeStatus::holding(80)));
}

// One decimal as printf gives it in the C locale, halves included.
TEST(StatusTexts, OneDecimalMatchesTheCLocalesFormat) {
    // The values probe rounding. 0.25 is an exact half in binary and goes to the even digit, 0.2,
    // whereas 0.35 is stored slightly below the half and gives 0.3. -0.04 keeps its sign as
    // "-0.0".
    for (double value : {0.0, -0.04, 0.05, 0.25, 0.35, 34.45, 34.95, 99.99, -12.34, 1e6 + 0.05}) {
        char expected[64];
        // snprintf follows the process locale, so this comparison holds only while the C locale's
        // decimal point is in effect.
        std::snprintf(expected, sizeof expected, "%.1f", value);
        EXPECT_EQ(formatOneDecimal(value), expected) << value;
    }
}

// The same texts while the process runs in a German locale, where printf would write "35,0".
class GermanLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        // A null locale only asks for the current name. It is copied into a string because the
        // next setlocale call may overwrite the returned buffer.
        previous_ = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
            GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/setup)";
        // The C++ global locale is set apart from the C one because streams created later take
        // theirs from it. The call returns the locale it replaces, which TearDown needs.
        previousCpp_ = std::locale::global(std::locale("de_DE.UTF-8"));
        // Both values are copied before the environment is changed, since getenv's pointers may
        // not survive that. LC_ALL overrides LC_TIME, so it has to be removed for the German
        // LC_TIME to count.
        if (const char* time = std::getenv("LC_TIME")) previousTime_ = time;
        if (const char* all = std::getenv("LC_ALL")) previousAll_ = all;
        ::unsetenv("LC_ALL");
        ::setenv("LC_TIME", "de_DE.UTF-8", 1);
    }
    void TearDown() override {
        std::setlocale(LC_ALL, previous_.c_str());
        // Empty if SetUp skipped before replacing the C++ locale, as GoogleTest runs TearDown
        // after a skip too.
        if (previousCpp_) std::locale::global(*previousCpp_);
        restore("LC_TIME", previousTime_);
        restore("LC_ALL", previousAll_);
    }
    // A variable that was not set is removed again and not set to an empty string, because the two
    // are different states for code that reads the environment.
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::string previous_;
    std::optional<std::locale> previousCpp_;
    std::optional<std::string> previousTime_, previousAll_;
};

TEST_F(GermanLocale, NumbersKeepTheirPointAndWeekdaysStayEnglish) {
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 35.0);
    // Proves that printf really writes a comma now. Without this the checks below could pass
    // simply because the locale had not changed.
    ASSERT_STREQ(printed, "35,0") << "the locale is in effect";

    ChargeSettings settings;
    // The maximum temperature is left at its default, which the expected 34.5 shows to be 35.0.
    settings.heatProtectionEnabled = true;
    EXPECT_EQ(detail(ChargeStatus::heatProtection(35.0)),
              "Battery is 35.0 \u00b0C. Charging resumes after it cools.");
    EXPECT_EQ(explanation(ChargeStatus::heatProtection(35.0), settings),
              "Battery is 35.0 \u00b0C. Charging resumes at 34.5 \u00b0C.");
    EXPECT_EQ(text(ChargeOutlook::resumesBelow(34.5)), "Resumes at 34.5 \u00b0C or cooler");
    // No weekday names are passed here, unlike in the table above, so this covers the default
    // names: they must stay English although LC_TIME asks for German.
    EXPECT_EQ(title(RepeatRule::weekly({7, 1})), "Sun, Sat");
    EXPECT_EQ(title(RepeatRule::weekly({9})), "Weekly");
    EXPECT_EQ(title(RepeatRule::daily()), "Daily");
}

}  // namespace
}  // namespace tw::model
