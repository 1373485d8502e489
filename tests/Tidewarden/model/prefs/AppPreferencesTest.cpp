/*
 * Pins how the preferences are written, read back and carried over from older values. Decoding
 * directly with appPreferencesFromJson demands every key, while Store::load first lays the stored
 * object over a default, which lets a value with fewer keys load. A value that still cannot be
 * decoded gives the default as a whole. After loading, introduceNewWidgets adds the energy section
 * once and records that it did, so removing the section later is respected.
 */
#include <gtest/gtest.h>

#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "Tidewarden/model/prefs/PreferenceKeys.hpp"
#include "Tidewarden/model/prefs/Store.hpp"

namespace tw::model {
namespace {

using core::json::Json;
using platform::defaults::InMemoryUserDefaults;
using platform::defaults::Value;
using W = PopoverWidget;

// Written out by hand and not taken from toJson, so that a renamed key or a changed default shows
// up as a difference. It also serves as the valid starting point for the strict decoding test.
const char* const kDefaultJson = R"({
    "menuBarStyle": "batteryPercent", "menuBarExtras": [], "lowPowerTint": true,
    "showDockIcon": false, "showOnStartup": false, "appearance": "system", "healthSource": "macOS",
    "reduceTransparency": false, "popoverWidgets": ["powerFlow", "energy"], "introducedWidgets": [],
    "includeBackgroundProcesses": false, "dismissedRecommendations": {}, "notifiedRecommendations": {},
    "energyAlerts": true, "catchUpMissedTasks": true, "notificationsEnabled": true,
    "onboardingCompleted": false, "loginItemAdded": false, "reenableSleepOnUnplug": true,
    "reenableSleepAtPercent": 20, "allowDisplaySleepWhilePrevented": true,
    "muteWhenDisplayOffAndSleepDisabled": false, "lockWhenLidClosedAndSleepDisabled": false})";

// Every field away from its default, so a field the coding forgets cannot hide.
AppPreferences everythingChanged() {
    AppPreferences p;
    p.menuBarStyle = MenuBarStyle::appLogo;
    p.menuBarExtras = {MenuBarExtra::health, MenuBarExtra::temperature};
    p.lowPowerTint = false;
    p.showDockIcon = true;
    p.showOnStartup = true;
    p.appearance = AppearanceMode::dark;
    p.healthSource = HealthSource::hardware;
    p.reduceTransparency = true;
    // The order is part of the value and differs from the declared one, so a coding that sorted
    // the list would be caught.
    p.popoverWidgets = {W::sleepControl, W::quickActions, W::modes, W::stats, W::powerMode};
    p.introducedWidgets = {W::energy};
    p.includeBackgroundProcesses = true;
    // Dates are given as seconds from the reference date, with a fraction and, below, a negative
    // value. The fractions .5 and .25 have an exact binary form, so the round trip can be compared
    // with == and no tolerance.
    p.dismissedRecommendations = {{"sailing", dateFromReferenceSeconds(800'000'000.5)}};
    p.notifiedRecommendations = {{"calibration", dateFromReferenceSeconds(-3.25)},
                                 {"heatProtection", dateFromReferenceSeconds(1.0)}};
    p.energyAlerts = false;
    p.catchUpMissedTasks = false;
    p.notificationsEnabled = false;
    p.onboardingCompleted = true;
    p.loginItemAdded = true;
    p.reenableSleepOnUnplug = false;
    // Zero has to survive as a value of its own and must not be taken for "not set", which would
    // bring back the default of 20.
    p.reenableSleepAtPercent = 0;
    p.allowDisplaySleepWhilePrevented = false;
    p.muteWhenDisplayOffAndSleepDisabled = true;
    p.lockWhenLidClosedAndSleepDisabled = true;
    return p;
}

TEST(AppPreferencesJson, TheDefaultIsWrittenWithAll23Keys) {
    EXPECT_EQ(toJson(AppPreferences{}), Json::parse(kDefaultJson));
    // Adding a field fails here even when the JSON above was extended along with it, so the count
    // has to be changed on purpose.
    EXPECT_EQ(toJson(AppPreferences{}).size(), 23u);
    // The reverse direction, so the hand-written JSON is checked as input as well as output.
    EXPECT_EQ(appPreferencesFromJson(Json::parse(kDefaultJson)), AppPreferences{});
}

TEST(AppPreferencesJson, EveryFieldRoundTrips) {
    const auto p = everythingChanged();
    const Json json = toJson(p);
    EXPECT_EQ(json.at("popoverWidgets"),
              Json::parse(R"(["sleepControl", "quickActions", "modes", "stats", "powerMode"])"));
    // A date is stored as a plain number of reference seconds, negative before the reference date.
    EXPECT_EQ(json.at("notifiedRecommendations").at("calibration"), -3.25);
    EXPECT_EQ(appPreferencesFromJson(json), p);
}

TEST(AppPreferencesJson, DecodingIsStrict) {
    const Json base = Json::parse(kDefaultJson);
    // Without the store's merge, every one of the keys is required.
    for (auto it = base.begin(); it != base.end(); ++it) {
        // Each round spoils one key in a fresh copy, so a failure names the key that was let
        // through. A null is refused just like a missing key; it does not stand for the default.
        Json missing = base;
        missing.erase(it.key());
        EXPECT_THROW(appPreferencesFromJson(missing), DecodingError) << it.key() << " missing";
        Json null = base;
        null[it.key()] = nullptr;
        EXPECT_THROW(appPreferencesFromJson(null), DecodingError) << it.key() << " null";
    }
    // Each row replaces one key of a valid object. Names must match in case ("Dark" and "macos"
    // fail), one unknown or null element rejects its whole list, the number 1 is not a boolean,
    // and neither 20.5 nor the text "20" is an integer.
    const std::vector<std::pair<std::string, const char*>> wrong = {
        {"menuBarStyle", R"("rainbow")"},
        {"menuBarStyle", "1"},
        {"appearance", R"("Dark")"},
        {"healthSource", R"("macos")"},
        {"popoverWidgets", R"("energy")"},
        {"popoverWidgets", R"(["energy", "clock"])"},
        {"menuBarExtras", R"([null])"},
        {"showDockIcon", "1"},
        {"reenableSleepAtPercent", "20.5"},
        {"reenableSleepAtPercent", R"("20")"},
        {"dismissedRecommendations", R"({"sailing": "tomorrow"})"},
        {"notifiedRecommendations", R"([])"},
    };
    for (const auto& [key, value] : wrong) {
        Json json = base;
        json[key] = Json::parse(value);
        EXPECT_THROW(appPreferencesFromJson(json), DecodingError) << key << " = " << value;
    }
    // Strictness ends at unknown keys, which are ignored, so a value holding a field this code
    // does not know still loads.
    Json extra = base;
    extra["someLaterField"] = "x";
    extra["reenableSleepAtPercent"] = 25.0;  // an integral number is an integer
    AppPreferences expected;
    expected.reenableSleepAtPercent = 25;
    EXPECT_EQ(appPreferencesFromJson(extra), expected);
}

TEST(AppPreferencesStored, AnOlderValueLoadsWithLaterKeysAtTheirDefaults) {
    InMemoryUserDefaults defaults;
    Store store(defaults);
    // Both erased fields are true in everythingChanged() and false by default. Finding them false
    // after loading shows that they were filled in from the default, while the other fields keep
    // their stored values.
    Json older = toJson(everythingChanged());
    older.erase("lockWhenLidClosedAndSleepDisabled");
    older.erase("reduceTransparency");
    defaults.set(PreferenceKey::preferences, Value::data(older.dump()));
    AppPreferences expected = everythingChanged();
    expected.lockWhenLidClosedAndSleepDisabled = false;
    expected.reduceTransparency = false;
    EXPECT_EQ(store.load(PreferenceKey::preferences, AppPreferences{}), expected);

    // One unknown name costs the whole value: every field was changed, yet the result equals the
    // plain default. Renaming an enum case would therefore reset the preferences of anyone who had
    // stored it.
    Json unknownCase = toJson(everythingChanged());
    unknownCase["menuBarStyle"] = "hologram";
    defaults.set(PreferenceKey::preferences, Value::data(unknownCase.dump()));
    EXPECT_EQ(store.load(PreferenceKey::preferences, AppPreferences{}), AppPreferences{});
}

TEST(AppPreferencesWidgets, EnergyIsIntroducedOnceAfterThePowerFlow) {
    // The stored text holds only the keys that matter to the case. In the first one
    // introducedWidgets is missing as well, and the store supplies the empty default.
    struct Case {
        std::string label;
        std::string stored;  // laid over the default by the store
        std::vector<W> widgets;
        std::vector<W> introduced;
        bool changed;
    };
    // The third case reports a change although the visible list stays as it was: energy was
    // already there, but its introduction still has to be recorded and saved. The last one has
    // energy recorded and absent, which is read as removed by the user.
    const std::vector<Case> cases = {
        {"inserted after the power flow, before what follows it",
         R"({"popoverWidgets": ["quickActions", "powerFlow", "stats"]})",
         {W::quickActions, W::powerFlow, W::energy, W::stats},
         {W::energy},
         true},
        {"appended without a power flow",
         R"({"popoverWidgets": ["stats"], "introducedWidgets": []})",
         {W::stats, W::energy},
         {W::energy},
         true},
        {"not given twice to who has it",
         R"({"popoverWidgets": ["energy", "modes"], "introducedWidgets": []})",
         {W::energy, W::modes},
         {W::energy},
         true},
        {"a removed section stays removed once introduced",
         R"({"popoverWidgets": [], "introducedWidgets": ["energy"]})",
         {},
         {W::energy},
         false},
    };
    for (const auto& c : cases) {
        InMemoryUserDefaults defaults;
        defaults.set(PreferenceKey::preferences, Value::data(c.stored));
        Store store(defaults);
        AppPreferences p = store.load(PreferenceKey::preferences, AppPreferences{});
        // The copy ties the returned flag to the facts: it has to be true exactly when some field
        // differs afterwards.
        AppPreferences before = p;
        EXPECT_EQ(p.introduceNewWidgets(), c.changed) << c.label;
        EXPECT_EQ(p.popoverWidgets, c.widgets) << c.label;
        EXPECT_EQ(p.introducedWidgets, c.introduced) << c.label;
        EXPECT_EQ(p == before, !c.changed) << c.label;
        // Running it again changes nothing.
        EXPECT_FALSE(p.introduceNewWidgets()) << c.label;
    }
}

TEST(AppPreferencesEnums, RawValuesAreTheCaseNamesInDeclaredOrder) {
    // The five lists are joined in one fixed sequence and compared as a whole, so a new, renamed
    // or moved case fails here. These names are what the preferences store, and the order is that
    // of the kAll lists.
    std::vector<std::string> names;
    for (auto v : kAllMenuBarStyles) names.emplace_back(rawValue(v));
    for (auto v : kAllMenuBarExtras) names.emplace_back(rawValue(v));
    for (auto v : kAllPopoverWidgets) names.emplace_back(rawValue(v));
    for (auto v : kAllAppearanceModes) names.emplace_back(rawValue(v));
    for (auto v : kAllHealthSources) names.emplace_back(rawValue(v));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "batteryPercent", "battery",     "ring",      "percentOnly",   "iconOnly",
                         "appLogo",        "temperature", "power",     "timeRemaining", "health",
                         "quickActions",   "modes",       "powerFlow", "stats",         "powerMode",
                         "sleepControl",   "energy",      "system",    "light",         "dark",
                         "macOS",          "hardware"}));
    for (auto v : kAllPopoverWidgets) EXPECT_EQ(kPopoverWidgetNames.parse(rawValue(v)), v);
    EXPECT_EQ(kPopoverWidgetNames.parse("Energy"), std::nullopt);
    EXPECT_EQ(kHealthSourceNames.parse("macOS"), HealthSource::macOS);
}

}  // namespace
}  // namespace tw::model
