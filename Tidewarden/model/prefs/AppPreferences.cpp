/*
 * Converts the preferences record to and from its stored JSON object, and adds newly offered
 * widgets to the panel. Writing and reading share one set of key constants and the enumerations'
 * name tables, so what toJson writes is what appPreferencesFromJson accepts. Reading is strict:
 * small helpers fetch a key, check its type and throw at the first mismatch. A new field therefore
 * needs a key, a line in each of the two conversions and a default in the struct.
 */
#include "Tidewarden/model/prefs/AppPreferences.hpp"

#include <algorithm>
#include <ostream>

namespace tw::model {

using core::json::Json;
namespace json = core::json;

namespace {

// Turns one JSON string into an enumeration case. `key` tells where the value was found if it
// isn't a string, while `type` names the enumeration if the string matches no case.
template <class E, std::size_t N>
E decodeCase(const Json& value, std::string_view key, std::string_view type,
             const EnumNames<E, N>& names) {
    auto raw = json::asString(value, key);
    auto found = names.parse(raw);
    // This call has to throw, since the next line dereferences `found` without another check.
    if (!found) json::throwUnknownRawValue(type, value);
    return *found;
}

template <class E, std::size_t N>
E requireCase(const Json& object, std::string_view key, std::string_view type,
              const EnumNames<E, N>& names) {
    return decodeCase(json::requireKey(object, key), key, type, names);
}

// Reads a list of cases, keeping its order and any duplicates. An empty array gives an empty
// vector, and one bad element fails the whole list instead of being skipped.
template <class E, std::size_t N>
std::vector<E> requireCases(const Json& object, std::string_view key, std::string_view type,
                            const EnumNames<E, N>& names) {
    const Json& list = json::requireKey(object, key);
    // Checked explicitly because a JSON object can be iterated too, and its values would otherwise
    // pass as list elements.
    if (!list.is_array()) {
        throw DecodingError("Expected to decode Array for key \"" + std::string(key) +
                            "\" but found " + std::string(list.type_name()) + " instead.");
    }
    std::vector<E> out;
    out.reserve(list.size());
    // Elements are reported under the list's key, so an error doesn't tell which position failed.
    for (const Json& item : list) out.push_back(decodeCase(item, key, type, names));
    return out;
}

template <class E>
Json encodeCases(const std::vector<E>& values) {
    // Starting from an explicit array stores an empty vector as [], which requireCases accepts; a
    // null would be rejected on the next load.
    Json out = Json::array();
    for (E value : values) out.push_back(rawValue(value));
    return out;
}

// Reads an object of dates by name. The names aren't checked against the known recommendations, so
// an entry for an unknown one is kept and written back unchanged.
std::map<std::string, Date> requireDates(const Json& object, std::string_view key) {
    const Json& dates = json::requireObject(json::requireKey(object, key), key);
    std::map<std::string, Date> out;
    // The entry's own name is passed as the key, so a bad date is reported by its entry and not by
    // the dictionary around it.
    for (auto it = dates.begin(); it != dates.end(); ++it)
        out.emplace(it.key(), json::decodeDate(it.value(), it.key()));
    return out;
}

Json encodeDates(const std::map<std::string, Date>& dates) {
    // An empty map must still become an object, for the same reason as the empty array in
    // encodeCases.
    Json out = Json::object();
    for (const auto& [name, date] : dates) out[name] = json::encodeDate(date);
    return out;
}

// Stored keys, in the record's declared order.
namespace key {
// These strings are the storage format. Changing one makes records saved earlier lack a key that
// decoding requires, even if the C++ field keeps its name.
constexpr std::string_view menuBarStyle = "menuBarStyle";
constexpr std::string_view menuBarExtras = "menuBarExtras";
constexpr std::string_view lowPowerTint = "lowPowerTint";
constexpr std::string_view showDockIcon = "showDockIcon";
constexpr std::string_view showOnStartup = "showOnStartup";
constexpr std::string_view appearance = "appearance";
constexpr std::string_view healthSource = "healthSource";
constexpr std::string_view reduceTransparency = "reduceTransparency";
constexpr std::string_view popoverWidgets = "popoverWidgets";
constexpr std::string_view introducedWidgets = "introducedWidgets";
constexpr std::string_view includeBackgroundProcesses = "includeBackgroundProcesses";
constexpr std::string_view dismissedRecommendations = "dismissedRecommendations";
constexpr std::string_view notifiedRecommendations = "notifiedRecommendations";
constexpr std::string_view energyAlerts = "energyAlerts";
constexpr std::string_view catchUpMissedTasks = "catchUpMissedTasks";
constexpr std::string_view notificationsEnabled = "notificationsEnabled";
constexpr std::string_view onboardingCompleted = "onboardingCompleted";
constexpr std::string_view loginItemAdded = "loginItemAdded";
constexpr std::string_view reenableSleepOnUnplug = "reenableSleepOnUnplug";
constexpr std::string_view reenableSleepAtPercent = "reenableSleepAtPercent";
constexpr std::string_view allowDisplaySleepWhilePrevented = "allowDisplaySleepWhilePrevented";
constexpr std::string_view muteWhenDisplayOffAndSleepDisabled =
    "muteWhenDisplayOffAndSleepDisabled";
constexpr std::string_view lockWhenLidClosedAndSleepDisabled = "lockWhenLidClosedAndSleepDisabled";
}  // namespace key

}  // namespace

// Collects the widgets not yet introduced, then places and records them. A panel of powerFlow,
// stats becomes powerFlow, energy, stats; a panel of only stats becomes stats, energy. The default
// panel already has energy, so only the record changes, yet the result is still true. A second
// call finds nothing fresh and returns false.
bool AppPreferences::introduceNewWidgets() {
    std::vector<PopoverWidget> fresh;
    for (PopoverWidget widget : widgetsToIntroduce) {
        if (std::find(introducedWidgets.begin(), introducedWidgets.end(), widget) ==
            introducedWidgets.end()) {
            fresh.push_back(widget);
        }
    }
    if (fresh.empty()) return false;
    for (PopoverWidget widget : fresh) {
        // Skips only the insertion, which would show the widget twice; it is still recorded as
        // introduced below.
        if (std::find(popoverWidgets.begin(), popoverWidgets.end(), widget) != popoverWidgets.end())
            continue;
        // Searched again for each widget, because an insertion can invalidate earlier iterators.
        auto flow =
            std::find(popoverWidgets.begin(), popoverWidgets.end(), PopoverWidget::powerFlow);
        // The end iterator can't be advanced, so a panel without powerFlow gets the widget
        // appended. Several fresh widgets would each land directly after powerFlow and so appear
        // in reverse order of `widgetsToIntroduce`.
        popoverWidgets.insert(flow == popoverWidgets.end() ? flow : std::next(flow), widget);
    }
    // Includes widgets the panel already had; left out, they would count as fresh on every call.
    introducedWidgets.insert(introducedWidgets.end(), fresh.begin(), fresh.end());
    return true;
}

// Writes every field, including those still at their default, because decoding has no fallback for
// an absent key.
Json toJson(const AppPreferences& p) {
    Json j = Json::object();
    j[key::menuBarStyle] = rawValue(p.menuBarStyle);
    j[key::menuBarExtras] = encodeCases(p.menuBarExtras);
    j[key::lowPowerTint] = p.lowPowerTint;
    j[key::showDockIcon] = p.showDockIcon;
    j[key::showOnStartup] = p.showOnStartup;
    j[key::appearance] = rawValue(p.appearance);
    j[key::healthSource] = rawValue(p.healthSource);
    j[key::reduceTransparency] = p.reduceTransparency;
    j[key::popoverWidgets] = encodeCases(p.popoverWidgets);
    j[key::introducedWidgets] = encodeCases(p.introducedWidgets);
    j[key::includeBackgroundProcesses] = p.includeBackgroundProcesses;
    j[key::dismissedRecommendations] = encodeDates(p.dismissedRecommendations);
    j[key::notifiedRecommendations] = encodeDates(p.notifiedRecommendations);
    j[key::energyAlerts] = p.energyAlerts;
    j[key::catchUpMissedTasks] = p.catchUpMissedTasks;
    j[key::notificationsEnabled] = p.notificationsEnabled;
    j[key::onboardingCompleted] = p.onboardingCompleted;
    j[key::loginItemAdded] = p.loginItemAdded;
    j[key::reenableSleepOnUnplug] = p.reenableSleepOnUnplug;
    j[key::reenableSleepAtPercent] = p.reenableSleepAtPercent;
    j[key::allowDisplaySleepWhilePrevented] = p.allowDisplaySleepWhilePrevented;
    j[key::muteWhenDisplayOffAndSleepDisabled] = p.muteWhenDisplayOffAndSleepDisabled;
    j[key::lockWhenLidClosedAndSleepDisabled] = p.lockWhenLidClosedAndSleepDisabled;
    return j;
}

// Fills a local record and returns it only when every key has decoded, so a failure never yields a
// half-read one. The struct's defaults don't stand in for missing keys: without "energyAlerts"
// this throws, although the field defaults to true.
AppPreferences appPreferencesFromJson(const Json& j) {
    // Runs first so that a value that isn't an object is reported as "preferences" and not as a
    // missing first key.
    json::requireObject(j, "preferences");
    AppPreferences p;
    p.menuBarStyle = requireCase(j, key::menuBarStyle, "MenuBarStyle", kMenuBarStyleNames);
    p.menuBarExtras = requireCases(j, key::menuBarExtras, "MenuBarExtra", kMenuBarExtraNames);
    p.lowPowerTint = json::requireBool(j, key::lowPowerTint);
    p.showDockIcon = json::requireBool(j, key::showDockIcon);
    p.showOnStartup = json::requireBool(j, key::showOnStartup);
    p.appearance = requireCase(j, key::appearance, "AppearanceMode", kAppearanceModeNames);
    p.healthSource = requireCase(j, key::healthSource, "HealthSource", kHealthSourceNames);
    p.reduceTransparency = json::requireBool(j, key::reduceTransparency);
    p.popoverWidgets = requireCases(j, key::popoverWidgets, "PopoverWidget", kPopoverWidgetNames);
    // Shares the panel's name table, so a widget removed from the enumeration would make old
    // records fail here as well, even if the panel no longer lists it.
    p.introducedWidgets =
        requireCases(j, key::introducedWidgets, "PopoverWidget", kPopoverWidgetNames);
    p.includeBackgroundProcesses = json::requireBool(j, key::includeBackgroundProcesses);
    p.dismissedRecommendations = requireDates(j, key::dismissedRecommendations);
    p.notifiedRecommendations = requireDates(j, key::notifiedRecommendations);
    p.energyAlerts = json::requireBool(j, key::energyAlerts);
    p.catchUpMissedTasks = json::requireBool(j, key::catchUpMissedTasks);
    p.notificationsEnabled = json::requireBool(j, key::notificationsEnabled);
    p.onboardingCompleted = json::requireBool(j, key::onboardingCompleted);
    p.loginItemAdded = json::requireBool(j, key::loginItemAdded);
    p.reenableSleepOnUnplug = json::requireBool(j, key::reenableSleepOnUnplug);
    p.reenableSleepAtPercent = json::requireInt32(j, key::reenableSleepAtPercent);
    p.allowDisplaySleepWhilePrevented = json::requireBool(j, key::allowDisplaySleepWhilePrevented);
    p.muteWhenDisplayOffAndSleepDisabled =
        json::requireBool(j, key::muteWhenDisplayOffAndSleepDisabled);
    p.lockWhenLidClosedAndSleepDisabled =
        json::requireBool(j, key::lockWhenLidClosedAndSleepDisabled);
    return p;
}

// Prints the stored form after the type name, so a field left out of toJson would be missing here
// too.
std::ostream& operator<<(std::ostream& out, const AppPreferences& preferences) {
    return out << "AppPreferences" << toJson(preferences).dump();
}

}  // namespace tw::model
