/*
 * Converts dashboard sections and setting anchors to text and back, and chooses the setting that a
 * charging recommendation leads to. Both parsers walk a table of values and compare the text with
 * rawValue, so each spelling is written in one switch only. The navigation state that callers
 * share is also created here.
 */
#include "Tidewarden/model/NavigationState.hpp"

namespace tw::model {

std::string_view rawValue(DashboardSection section) {
    switch (section) {
        case DashboardSection::overview:
            return "overview";
        case DashboardSection::history:
            return "history";
        case DashboardSection::charging:
            return "charging";
        case DashboardSection::power:
            return "power";
        case DashboardSection::schedule:
            return "schedule";
        case DashboardSection::general:
            return "general";
        case DashboardSection::system:
            return "system";
    }
    // Reached only by a value that no case names; it then reads as the overview section.
    return "overview";
}

std::optional<DashboardSection> dashboardSectionFromRaw(std::string_view raw) {
    // The comparison is exact, so "history" parses and "History" gives none. A section left out of
    // the table would have a raw value but never parse.
    for (auto section : kAllDashboardSections) {
        if (rawValue(section) == raw) return section;
    }
    return std::nullopt;
}

std::string_view rawValue(SettingAnchor anchor) {
    switch (anchor) {
        case SettingAnchor::chargeLimit:
            return "chargeLimit";
        case SettingAnchor::sailing:
            return "sailing";
        case SettingAnchor::heatProtection:
            return "heatProtection";
        case SettingAnchor::discharge:
            return "discharge";
        case SettingAnchor::calibration:
            return "calibration";
    }
    return "chargeLimit";
}

std::optional<SettingAnchor> settingAnchorFromRaw(std::string_view raw) {
    for (auto anchor : kAllSettingAnchors) {
        if (rawValue(anchor) == raw) return anchor;
    }
    return std::nullopt;
}

SettingAnchor anchor(core::Recommendation recommendation) {
    using core::Recommendation;
    switch (recommendation) {
        case Recommendation::heatProtection:
            return SettingAnchor::heatProtection;
        case Recommendation::chargeLimit:
            return SettingAnchor::chargeLimit;
        case Recommendation::automaticDischarge:
            return SettingAnchor::discharge;
        case Recommendation::sailing:
            return SettingAnchor::sailing;
        case Recommendation::calibration:
            return SettingAnchor::calibration;
    }
    return SettingAnchor::chargeLimit;
}

NavigationState& NavigationState::shared() {
    // Built on the first call and kept until the program ends, so every caller gets the same
    // object.
    static NavigationState state;
    return state;
}

}  // namespace tw::model
