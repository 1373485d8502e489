/*
 * Finds and starts a settings program for a pane. open() gets its candidates from
 * settingsPrograms, which reorders a copy of the pane's fixed table to suit the running desktop.
 * It then tries them in turn until one is both found in PATH and started.
 */
#include "platform/desktop/SettingsOpener.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/util/ColonList.hpp"

namespace tw::platform::desktop {

namespace {

const std::vector<SettingsProgram>& table(SettingsPane pane) {
    static const std::vector<SettingsProgram> notifications = {
        {"gnome-control-center", {"notifications"}, {"GNOME", "Unity", "ubuntu"}},
        {"systemsettings", {"kcm_notifications"}, {"KDE"}},
        {"xfce4-notifyd-config", {}, {"XFCE"}},
        {"cinnamon-settings", {"notifications"}, {"X-Cinnamon", "Cinnamon"}},
        {"budgie-control-center", {"notifications"}, {"Budgie"}},
        {"mate-notification-properties", {}, {"MATE"}},
    };
    static const std::vector<SettingsProgram> power = {
        {"gnome-control-center", {"power"}, {"GNOME", "Unity", "ubuntu"}},
        {"systemsettings", {"kcm_powerdevilprofilesconfig"}, {"KDE"}},
        {"xfce4-power-manager-settings", {}, {"XFCE"}},
        {"cinnamon-settings", {"power"}, {"X-Cinnamon", "Cinnamon"}},
        {"budgie-control-center", {"power"}, {"Budgie"}},
        {"mate-power-preferences", {}, {"MATE"}},
    };
    return pane == SettingsPane::notifications ? notifications : power;
}

bool sameName(std::string_view a, std::string_view b) {
    // The four-iterator form also compares lengths, so a mere prefix is no match.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // tolower is undefined for negative char values, hence the casts.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string environment(const char* name) {
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

std::vector<SettingsProgram> settingsPrograms(SettingsPane pane, std::string_view currentDesktop) {
    // A copy, since entries are moved out of it below and the static table must stay intact for
    // later calls.
    std::vector<SettingsProgram> rest = table(pane);
    std::vector<SettingsProgram> ordered;
    for (std::string_view desktop : util::colonSeparated(currentDesktop)) {
        for (auto it = rest.begin(); it != rest.end();) {
            const bool belongs = std::any_of(it->desktops.begin(), it->desktops.end(),
                                             [&](const auto& d) { return sameName(d, desktop); });
            if (belongs) {
                // Taking the entry out of rest keeps it from being listed twice: with
                // "ubuntu:GNOME" the first name takes gnome-control-center and the second finds
                // nothing left.
                ordered.push_back(std::move(*it));
                it = rest.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& program : rest) ordered.push_back(std::move(program));
    return ordered;
}

DesktopSettingsOpener::DesktopSettingsOpener(std::string path, std::string currentDesktop,
                                             Start start)
    : path_(std::move(path)),
      currentDesktop_(std::move(currentDesktop)),
      start_(std::move(start)) {}

DesktopSettingsOpener::DesktopSettingsOpener()
    : DesktopSettingsOpener(environment("PATH"), environment("XDG_CURRENT_DESKTOP")) {}

bool DesktopSettingsOpener::open(SettingsPane pane) {
    for (const auto& program : settingsPrograms(pane, currentDesktop_)) {
        auto executable = process::findInPath(program.name, path_);
        // A program that is found but does not start leaves the search running.
        if (executable && start_(*executable, program.arguments)) return true;
    }
    return false;
}

SettingsOpener& desktopSettingsOpener() {
    // Built on the first call, which is when the environment is read; later changes to it go
    // unnoticed.
    static DesktopSettingsOpener opener;
    return opener;
}

}  // namespace tw::platform::desktop
