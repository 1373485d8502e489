/*
 * Checks which settings program is chosen for a pane and a desktop, and how the opener falls back
 * when one is missing or will not start. The first test looks at the ordered list of candidates
 * alone. The others fill a temporary folder with empty scripts as the search path and pass in a
 * start function that records calls, so no settings program is really run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktop/SettingsOpener.hpp"
#include "support/TempDir.hpp"

namespace tw::platform::desktop {
namespace {

namespace fs = std::filesystem;

// The execute permission is what makes the file count as an installed program; its content does
// not matter here.
void makeProgram(const fs::path& file, const std::string& script = "#!/bin/sh\n") {
    testing::writeFile(file, script);
    fs::permissions(file, fs::perms::owner_all);
}

TEST(SettingsPrograms, TheRunningDesktopsProgramsComeFirst) {
    struct Case {
        SettingsPane pane;
        const char* desktop;
        const char* first;
        std::vector<std::string> arguments;
    };
    // The desktop string is a list separated by colons, in which case is ignored and empty parts
    // are skipped: "Sway::MATE" passes over Sway and the gap and settles on MATE. An empty string
    // leaves the default order, with gnome-control-center in front.
    const Case cases[] = {
        {SettingsPane::notifications, "", "gnome-control-center", {"notifications"}},
        {SettingsPane::power, "", "gnome-control-center", {"power"}},
        {SettingsPane::notifications, "KDE", "systemsettings", {"kcm_notifications"}},
        {SettingsPane::power, "kde", "systemsettings", {"kcm_powerdevilprofilesconfig"}},
        {SettingsPane::notifications, "XFCE", "xfce4-notifyd-config", {}},
        {SettingsPane::power, "XFCE", "xfce4-power-manager-settings", {}},
        {SettingsPane::power, "X-Cinnamon", "cinnamon-settings", {"power"}},
        {SettingsPane::notifications, "ubuntu:GNOME", "gnome-control-center", {"notifications"}},
        // An unknown desktop first, a known one after it.
        {SettingsPane::notifications, "Sway::MATE", "mate-notification-properties", {}},
    };
    for (const Case& c : cases) {
        const auto programs = settingsPrograms(c.pane, c.desktop);
        ASSERT_FALSE(programs.empty());
        EXPECT_EQ(programs.front().name, c.first) << c.desktop;
        EXPECT_EQ(programs.front().arguments, c.arguments) << c.desktop;
        // Reordering loses and repeats nothing.
        EXPECT_EQ(programs.size(), settingsPrograms(c.pane, "").size()) << c.desktop;
    }
}

struct Started {
    std::string executable;
    std::vector<std::string> arguments;
};

TEST(DesktopSettingsOpener, StartsTheFirstInstalledProgramThatStarts) {
    testing::TempDir dir;
    makeProgram(dir.path() / "systemsettings");
    makeProgram(dir.path() / "xfce4-notifyd-config");
    makeProgram(dir.path() / "xfce4-power-manager-settings");

    std::vector<Started> started;
    // The start function captures this flag and the list by reference, so each round below can
    // change its behaviour without building a new opener.
    bool firstFails = false;
    DesktopSettingsOpener opener(dir.path().string(), "XFCE",
                                 [&](const std::string& exe, const std::vector<std::string>& args) {
                                     started.push_back({exe, args});
                                     // The call is recorded before this test, so a size of 1 means
                                     // the first attempt of the round. That holds only because the
                                     // list is cleared between rounds.
                                     if (firstFails && started.size() == 1) return false;
                                     return true;
                                 });

    EXPECT_TRUE(opener.openNotificationSettings());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].executable, (dir.path() / "xfce4-notifyd-config").string());
    EXPECT_TRUE(started[0].arguments.empty());

    started.clear();
    firstFails = true;
    EXPECT_TRUE(opener.openNotificationSettings());
    // The failed attempt is recorded too, so the second element is the fallback: the next
    // candidate that is installed, with its own arguments and not those of the first.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].executable, (dir.path() / "systemsettings").string());
    EXPECT_EQ(started[1].arguments, std::vector<std::string>{"kcm_notifications"});

    started.clear();
    firstFails = false;
    EXPECT_TRUE(opener.openPowerSettings());
    ASSERT_EQ(started.size(), 1u);
    // The program systemsettings is installed as well, but the running desktop's own program is
    // tried first, and its success ends the search.
    EXPECT_EQ(started[0].executable, (dir.path() / "xfce4-power-manager-settings").string());
}

TEST(DesktopSettingsOpener, NothingInstalledStartsNothingAndSaysSo) {
    testing::TempDir dir;
    // A program that is present but not a candidate must not be started.
    makeProgram(dir.path() / "unrelated-tool");
    int starts = 0;
    DesktopSettingsOpener opener(dir.path().string(), "GNOME",
                                 [&](const std::string&, const std::vector<std::string>&) {
                                     ++starts;
                                     return true;
                                 });
    EXPECT_FALSE(opener.openNotificationSettings());
    EXPECT_FALSE(opener.openPowerSettings());
    EXPECT_EQ(starts, 0);

    // Installed but unable to start counts as not opened.
    makeProgram(dir.path() / "gnome-control-center");
    // A second opener is needed because the start function is given at construction. The candidate
    // is now found, so the false result comes from the failed start and not from the search.
    DesktopSettingsOpener failing(
        dir.path().string(), "GNOME",
        [](const std::string&, const std::vector<std::string>&) { return false; });
    EXPECT_FALSE(failing.openPowerSettings());
}

}  // namespace
}  // namespace tw::platform::desktop
