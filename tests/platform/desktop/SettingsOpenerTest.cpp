#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/desktop/SettingsOpener.hpp"
#include "support/TempDir.hpp"

namespace tw::platform::desktop {
namespace {

namespace fs = std::filesystem;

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

TEST(FindInPath, OnlyExecutableFilesInAbsoluteFolders) {
    testing::TempDir dir;
    const fs::path a = dir.path() / "a", b = dir.path() / "b";
    makeProgram(b / "tool");
    testing::writeFile(a / "tool", "not a program");  // not executable
    fs::create_directories(a / "folder-tool");
    const std::string path = a.string() + "::" + b.string();

    EXPECT_EQ(findInPath("tool", path), (b / "tool").string());
    EXPECT_EQ(findInPath("folder-tool", path), std::nullopt);
    EXPECT_EQ(findInPath("missing", path), std::nullopt);
    EXPECT_EQ(findInPath("", path), std::nullopt);
    // A name with a folder in it is not something to look up.
    EXPECT_EQ(findInPath("b/tool", dir.path().string()), std::nullopt);

    // A relative entry would find programs in whatever the current folder is.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_EQ(findInPath("tool", "b"), std::nullopt);
    EXPECT_EQ(findInPath("tool", ":b:"), std::nullopt);
    fs::current_path(before);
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
    bool firstFails = false;
    DesktopSettingsOpener opener(dir.path().string(), "XFCE",
                                 [&](const std::string& exe, const std::vector<std::string>& args) {
                                     started.push_back({exe, args});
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
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].executable, (dir.path() / "systemsettings").string());
    EXPECT_EQ(started[1].arguments, std::vector<std::string>{"kcm_notifications"});

    started.clear();
    firstFails = false;
    EXPECT_TRUE(opener.openPowerSettings());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].executable, (dir.path() / "xfce4-power-manager-settings").string());
}

TEST(DesktopSettingsOpener, NothingInstalledStartsNothingAndSaysSo) {
    testing::TempDir dir;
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
    DesktopSettingsOpener failing(
        dir.path().string(), "GNOME",
        [](const std::string&, const std::vector<std::string>&) { return false; });
    EXPECT_FALSE(failing.openPowerSettings());
}

TEST(StartDetached, RunsTheProgramInItsOwnSessionWithArgumentsAsGiven) {
    testing::TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path program = dir.path() / "record";
    // Writes its arguments one per line, then its session id and its own pid; the file appears
    // whole at the end (renamed into place).
    makeProgram(program,
                "#!/bin/sh\n"
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                    out.string() +
                    ".tmp\"\n"
                    "cut -d' ' -f6 /proc/$$/stat >> \"" +
                    out.string() + ".tmp\"\necho $$ >> \"" + out.string() + ".tmp\"\nmv \"" +
                    out.string() + ".tmp\" \"" + out.string() + "\"\n");
    const fs::path marker = dir.path() / "marker";
    const std::string tricky = "x; touch " + marker.string();
    ASSERT_TRUE(startDetached(program.string(), {"notifications", tricky, "$HOME"}));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fs::exists(out));
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "notifications");
    EXPECT_EQ(lines[1], tricky);
    EXPECT_EQ(lines[2], "$HOME");
    // No shell read the arguments.
    EXPECT_FALSE(fs::exists(marker));
    // A session of its own: its session id is its own pid.
    EXPECT_EQ(lines[3], lines[4]);

    EXPECT_FALSE(startDetached((dir.path() / "missing").string(), {}));
}

}  // namespace
}  // namespace tw::platform::desktop
