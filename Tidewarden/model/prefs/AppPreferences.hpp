#pragma once

// The application's own preferences, as opposed to the charging settings: how the menu-bar item
// looks, what the panel shows, appearance, notifications, the first-run and login-item flags,
// remembered recommendations and the keep-awake options. Stored whole as one JSON object under
// "preferences"; every change saves the whole record.

#include <array>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/Json.hpp"
#include "platform/time/Date.hpp"
#include "platform/util/EnumNames.hpp"

namespace tw::model {

// How the menu-bar item draws the battery.
enum class MenuBarStyle { batteryPercent, battery, ring, percentOnly, iconOnly, appLogo };
inline constexpr auto kMenuBarStyleNames = enumNames<MenuBarStyle>({
    {MenuBarStyle::batteryPercent, "batteryPercent"},
    {MenuBarStyle::battery, "battery"},
    {MenuBarStyle::ring, "ring"},
    {MenuBarStyle::percentOnly, "percentOnly"},
    {MenuBarStyle::iconOnly, "iconOnly"},
    {MenuBarStyle::appLogo, "appLogo"},
});
inline constexpr std::array<MenuBarStyle, 6> kAllMenuBarStyles = kMenuBarStyleNames.values();

// Extra readings beside the menu-bar item.
enum class MenuBarExtra { temperature, power, timeRemaining, health };
inline constexpr auto kMenuBarExtraNames = enumNames<MenuBarExtra>({
    {MenuBarExtra::temperature, "temperature"},
    {MenuBarExtra::power, "power"},
    {MenuBarExtra::timeRemaining, "timeRemaining"},
    {MenuBarExtra::health, "health"},
});
inline constexpr std::array<MenuBarExtra, 4> kAllMenuBarExtras = kMenuBarExtraNames.values();

// Sections of the menu-bar panel. The declared order is the order of the menu that adds one.
enum class PopoverWidget { quickActions, modes, powerFlow, stats, powerMode, sleepControl, energy };
inline constexpr auto kPopoverWidgetNames = enumNames<PopoverWidget>({
    {PopoverWidget::quickActions, "quickActions"},
    {PopoverWidget::modes, "modes"},
    {PopoverWidget::powerFlow, "powerFlow"},
    {PopoverWidget::stats, "stats"},
    {PopoverWidget::powerMode, "powerMode"},
    {PopoverWidget::sleepControl, "sleepControl"},
    {PopoverWidget::energy, "energy"},
});
inline constexpr std::array<PopoverWidget, 7> kAllPopoverWidgets = kPopoverWidgetNames.values();

enum class AppearanceMode { system, light, dark };
inline constexpr auto kAppearanceModeNames = enumNames<AppearanceMode>({
    {AppearanceMode::system, "system"},
    {AppearanceMode::light, "light"},
    {AppearanceMode::dark, "dark"},
});
inline constexpr std::array<AppearanceMode, 3> kAllAppearanceModes = kAppearanceModeNames.values();

// Where the battery-health figure comes from: macOS's own value or the capacities.
enum class HealthSource { macOS, hardware };
inline constexpr auto kHealthSourceNames = enumNames<HealthSource>({
    {HealthSource::macOS, "macOS"},
    {HealthSource::hardware, "hardware"},
});
inline constexpr std::array<HealthSource, 2> kAllHealthSources = kHealthSourceNames.values();

// The raw value of each case is its name, which is also its stored form.
constexpr std::string_view rawValue(MenuBarStyle value) {
    return kMenuBarStyleNames.name(value);
}
constexpr std::string_view rawValue(MenuBarExtra value) {
    return kMenuBarExtraNames.name(value);
}
constexpr std::string_view rawValue(PopoverWidget value) {
    return kPopoverWidgetNames.name(value);
}
constexpr std::string_view rawValue(AppearanceMode value) {
    return kAppearanceModeNames.name(value);
}
constexpr std::string_view rawValue(HealthSource value) {
    return kHealthSourceNames.name(value);
}

struct AppPreferences {
    MenuBarStyle menuBarStyle = MenuBarStyle::batteryPercent;
    std::vector<MenuBarExtra> menuBarExtras{};
    bool lowPowerTint = true;  // tint the menu-bar item in Low Power mode
    bool showDockIcon = false;
    bool showOnStartup = false;  // open the dashboard at launch once onboarding is done
    AppearanceMode appearance = AppearanceMode::system;
    HealthSource healthSource = HealthSource::macOS;
    bool reduceTransparency = false;
    // Panel sections in display order.
    std::vector<PopoverWidget> popoverWidgets{PopoverWidget::powerFlow, PopoverWidget::energy};
    // Widgets the widget introduction has already offered once.
    std::vector<PopoverWidget> introducedWidgets{};
    bool includeBackgroundProcesses = false;
    // By recommendation raw value: hidden until that date.
    std::map<std::string, Date> dismissedRecommendations{};
    // By recommendation raw value: when a notice about it was last posted.
    std::map<std::string, Date> notifiedRecommendations{};
    bool energyAlerts = true;
    bool catchUpMissedTasks = true;
    bool notificationsEnabled = true;
    bool onboardingCompleted = false;
    bool loginItemAdded = false;
    bool reenableSleepOnUnplug = true;
    int reenableSleepAtPercent = 20;  // 0: never
    bool allowDisplaySleepWhilePrevented = true;
    bool muteWhenDisplayOffAndSleepDisabled = false;
    bool lockWhenLidClosedAndSleepDisabled = false;

    // Widgets added in later versions that every user is offered once.
    static constexpr std::array<PopoverWidget, 1> widgetsToIntroduce = {PopoverWidget::energy};

    // Offers each widget of `widgetsToIntroduce` not yet introduced: inserted right after the
    // first `powerFlow` (or at the end) unless the panel has it already, and recorded as
    // introduced either way, so a user who later removes it keeps it removed. True when anything
    // changed, which the caller saves at once.
    bool introduceNewWidgets();

    bool operator==(const AppPreferences&) const = default;
};

// Stored form: one object with all 23 keys (enumerations as case names, the two dictionaries as
// objects of reference-second dates). Decoding needs every key and fails (DecodingError) on a
// missing key, a wrong type or an unknown case name; keys that name no field are ignored. The
// store's tolerant loading supplies the defaults of keys added later.
core::json::Json toJson(const AppPreferences& preferences);
AppPreferences appPreferencesFromJson(const core::json::Json& value);

std::ostream& operator<<(std::ostream& out, const AppPreferences& preferences);

}  // namespace tw::model
