#pragma once

// Where the dashboard window is steered: its page, the setting of the charging page to bring into
// view, and whether it is on screen. Every place that opens the dashboard (its sidebar, the
// popover, the menus, deep links, notification clicks, the recommendation bar) writes here.

#include <array>
#include <optional>
#include <string_view>

#include "core/history/Recommendations.hpp"
#include "platform/observe/Published.hpp"
#include "platform/util/EnumNames.hpp"

namespace tw::model {

// The pages of the dashboard, in the sidebar's order.
enum class DashboardSection { overview, history, charging, power, schedule, general, system };
// The raw value is the case name; it is also the section's identifier. Parsing is an exact,
// case-sensitive match of the whole text; anything else is no section.
inline constexpr auto kDashboardSectionNames = enumNames<DashboardSection>({
    {DashboardSection::overview, "overview"},
    {DashboardSection::history, "history"},
    {DashboardSection::charging, "charging"},
    {DashboardSection::power, "power"},
    {DashboardSection::schedule, "schedule"},
    {DashboardSection::general, "general"},
    {DashboardSection::system, "system"},
});
inline constexpr std::array<DashboardSection, 7> kAllDashboardSections =
    kDashboardSectionNames.values();

constexpr std::string_view rawValue(DashboardSection section) {
    return kDashboardSectionNames.name(section);
}

// The setting groups of the charging page that a recommendation can point at; each doubles as
// the scroll identifier of its group.
enum class SettingAnchor { chargeLimit, sailing, heatProtection, discharge, calibration };
inline constexpr auto kSettingAnchorNames = enumNames<SettingAnchor>({
    {SettingAnchor::chargeLimit, "chargeLimit"},
    {SettingAnchor::sailing, "sailing"},
    {SettingAnchor::heatProtection, "heatProtection"},
    {SettingAnchor::discharge, "discharge"},
    {SettingAnchor::calibration, "calibration"},
});
inline constexpr std::array<SettingAnchor, 5> kAllSettingAnchors = kSettingAnchorNames.values();

constexpr std::string_view rawValue(SettingAnchor anchor) {
    return kSettingAnchorNames.name(anchor);
}

// The setting behind a piece of advice, for the notification click and the recommendation bar.
SettingAnchor anchor(core::Recommendation recommendation);

// Main actor only. Values live in memory: every launch starts at the overview, no focus, not on
// screen.
class NavigationState {
  public:
    NavigationState() = default;
    NavigationState(const NavigationState&) = delete;
    NavigationState& operator=(const NavigationState&) = delete;

    // The program's instance, created on first use; tests make their own.
    static NavigationState& shared();

    platform::observe::Signal<> objectWillChange;
    platform::observe::Published<DashboardSection> dashboardSection{DashboardSection::overview,
                                                                    &objectWillChange};
    platform::observe::Published<std::optional<SettingAnchor>> focus{std::nullopt,
                                                                     &objectWillChange};
    // Written only by the window router, and only with a different value.
    platform::observe::Published<bool> dashboardOnScreen{false, &objectWillChange};
};

}  // namespace tw::model
