// The names that stored files, the helper link, the automation bus and the command line carry,
// spelled out: a renamed enumerator or a reordered table must not change what is written, and
// nothing but the exact name may come back as a value.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "Tidewarden/model/automation/IntentRegistry.hpp"
#include "Tidewarden/model/history/HistoryLoader.hpp"
#include "Tidewarden/model/host/NavigationState.hpp"
#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/charge/HelperSafetyPolicy.hpp"
#include "core/history/Recommendations.hpp"
#include "platform/util/EnumNames.hpp"
#include "shared/MagSafeLEDMode.hpp"
#include "shared/PowerMode.hpp"
#include "smc/ChargeBackend.hpp"
#include "smc/MacChip.hpp"

namespace tw {
namespace {

// Each value's name is the expected one in the table's order, each name reads back as its value,
// and near misses (another letter case, a blank around it, a cut-off name, nothing) read as none.
template <class E, std::size_t N>
void expectNames(std::string_view type, const EnumNames<E, N>& table,
                 const std::array<std::string_view, N>& expected) {
    // The same assertions run for every table, so the trace puts the type's name into each
    // failure. Without it a failure would show only two strings and not say which table broke.
    SCOPED_TRACE(std::string(type));
    // N is taken from the table alone, because a braced list can't supply it. A list with too many
    // names doesn't compile, and one with too few is padded with empty names, which then fail
    // against the table's real ones.
    const auto values = table.values();
    for (std::size_t i = 0; i < N; ++i) {
        const std::string name(expected[i]);
        // Names are compared by position. If two rows of a table traded their names, parsing a
        // name and printing it again would still agree, so only this fixed order shows the swap.
        EXPECT_EQ(table.name(values[i]), name);
        // parse() gives an optional, and an empty one equals no value, so a name that isn't
        // recognised fails here as well.
        EXPECT_EQ(table.parse(name), values[i]) << name;
        // The first letter in the other case ("Off", "-A", "24 Hours").
        std::string otherCase = name;
        // Only the first letter is flipped, and what stands before it is skipped: "-a" becomes
        // "-A", "macOS" becomes "MacOS" and "24 hours" becomes "24 Hours".
        for (char& c : otherCase) {
            // The character functions of <cctype> are undefined for negative values other than
            // EOF, and a plain char may be negative, hence the cast.
            const auto u = static_cast<unsigned char>(c);
            if (!std::isalpha(u)) continue;
            c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
            break;
        }
        // The cut-off form drops one last character, as in "low" to "lo". The check therefore
        // needs tables in which no name is another one plus a single character; such a pair would
        // fail here although both names parse correctly.
        for (const std::string& unknown :
             {otherCase, name + " ", " " + name, name.substr(0, name.size() - 1)})
            EXPECT_EQ(table.parse(unknown), std::nullopt) << '"' << unknown << '"';
    }
    EXPECT_EQ(table.parse(""), std::nullopt);
}

// The expected names are written out and not taken from the tables, so a rename has to be made
// twice to pass. A new enumerator that enters a table needs its name added at the same position
// here.
TEST(StoredNames, EveryStoredEnumerationKeepsItsNames) {
    expectNames("MagSafeLEDMode", shared::kMagSafeLEDModeNames,
                {"system", "off", "green", "orange", "orangeBlink"});
    expectNames("PowerMode", shared::kPowerModeNames, {"automatic", "low", "high"});
    // Two tables go by this type's name, one with flags and one with words. Both are pinned in one
    // order: -a beside all, -b beside battery, -c beside charger.
    expectNames("PowerSourceScope raw", shared::kPowerSourceScopeRawValues, {"-a", "-b", "-c"});
    expectNames("PowerSourceScope", shared::kPowerSourceScopeNames, {"all", "battery", "charger"});
    expectNames("ChargeBackend", smc::kChargeBackendNames,
                {"modern", "legacy", "intel", "macOSLimit", "unsupported"});
    expectNames("MacChip", smc::kMacChipNames, {"appleSilicon", "intel"});
    expectNames("LEDBehavior", core::kLEDBehaviorNames,
                {"system", "indicateState", "alwaysOff", "manual"});
    expectNames("CalibrationSchedule", core::kCalibrationScheduleNames,
                {"off", "monthly", "biweekly"});
    expectNames("AfterMacOSCalibration", core::kAfterMacOSCalibrationNames,
                {"dischargeToLimit", "doNothing"});
    expectNames("Recommendation", core::kRecommendationNames,
                {"heatProtection", "chargeLimit", "automaticDischarge", "sailing", "calibration"});
    expectNames("SafetyAction", core::kSafetyActionNames,
                {"enableAdapter", "allowCharging", "enableSleep", "ledSystem"});
    expectNames("MenuBarStyle", model::kMenuBarStyleNames,
                {"batteryPercent", "battery", "ring", "percentOnly", "iconOnly", "appLogo"});
    expectNames("MenuBarExtra", model::kMenuBarExtraNames,
                {"temperature", "power", "timeRemaining", "health"});
    expectNames(
        "PopoverWidget", model::kPopoverWidgetNames,
        {"quickActions", "modes", "powerFlow", "stats", "powerMode", "sleepControl", "energy"});
    expectNames("AppearanceMode", model::kAppearanceModeNames, {"system", "light", "dark"});
    expectNames("HealthSource", model::kHealthSourceNames, {"macOS", "hardware"});
    expectNames("DashboardSection", model::kDashboardSectionNames,
                {"overview", "history", "charging", "power", "schedule", "general", "system"});
    expectNames("SettingAnchor", model::kSettingAnchorNames,
                {"chargeLimit", "sailing", "heatProtection", "discharge", "calibration"});
    expectNames("HistoryLoader::Range", model::HistoryLoader::rangeNames,
                {"24 hours", "7 days", "30 days", "90 days"});
    // This table says "orangeBlinking" and has "off" last, while MagSafeLEDMode says "orangeBlink"
    // and has "off" second. The two sets of names can't stand in for each other.
    expectNames("MagSafeLightChoice", model::kMagSafeLightChoiceNames,
                {"automatic", "green", "orange", "orangeBlinking", "off"});
    expectNames("PowerModeChoice", model::kPowerModeChoiceNames, {"automatic", "low", "high"});
    expectNames("PowerSourceChoice", model::kPowerSourceChoiceNames,
                {"both", "battery", "adapter"});
    // caseName() hands out these strings, and the intent tests tell one refusal from another by
    // them.
    expectNames("TidewardenIntentError::Case", model::TidewardenIntentError::caseNames,
                {"needsAdapter", "helperMissing", "highPowerUnsupported", "cantDischarge"});
}

}  // namespace
}  // namespace tw
