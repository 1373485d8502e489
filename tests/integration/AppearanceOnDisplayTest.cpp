// "System" appearance in the real program on a virtual X display: a stand-in of the desktop's
// settings portal on the user's private session bus prefers dark before the program starts, so
// its first window is dark; when the desktop then prefers light the window follows while the
// program runs.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>

#include "MacDesktop.hpp"
#include "VirtualDisplay.hpp"
#include "platform/log/Log.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool dark(unsigned colour) {
    return ((colour >> 16) & 0xFF) < 0x30 && ((colour >> 8) & 0xFF) < 0x30 &&
           (colour & 0xFF) < 0x30;
}
bool light(unsigned colour) {
    return ((colour >> 16) & 0xFF) > 0xD0 && ((colour >> 8) & 0xFF) > 0xD0 &&
           (colour & 0xFF) > 0xD0;
}

TEST(AppearanceOnDisplayTest, SystemFollowsTheDesktopsPreferenceFromTheStartAndWhileRunning) {
    if (!canRunVirtualDisplay()) {
        GTEST_SKIP() << "Xvfb or xdotool is missing: scripts/setup installs the packages xvfb and "
                        "xdotool, which this test needs.";
    }
    platform::log::setConsoleEnabled(false);
    std::unique_ptr<MacDesktop> desktop;
    std::unique_ptr<VirtualDisplay> display;
    try {
        desktop = std::make_unique<MacDesktop>();
        display = std::make_unique<VirtualDisplay>();
    } catch (const std::exception& error) {
        FAIL() << error.what();
    }
    desktop->placeApplication(buildProgram("Tidewarden/Tidewarden"));
    auto environment = desktop->environment();
    environment["DISPLAY"] = display->name();
    environment["QT_QPA_PLATFORM"] = "xcb";
    environment["WAYLAND_DISPLAY"] = "";
    const fs::path pictures = buildProgram("screenshots") / "e2e";
    fs::create_directories(pictures);
    clearPictures(pictures, "appearance");
    ScreenUser user(environment, pictures, "appearance");

    // The desktop prefers dark, then light.
    Subprocess portal({testProgram("tw_test_settings_portal").string(), "1", "2"}, environment);
    ASSERT_TRUE(portal.waitForLine("ready", 30s)) << "the portal did not start";

    Subprocess app({"/bin/sh", "-c", "exec \"$0\" 2>&1", desktop->executable().string()},
                   environment);
    Transcript log{app, {}};
    ASSERT_TRUE(log.await("Launched.", 60s)) << log.text();
    // A first start shows the guide; a spot beside its content shows the window's background.
    auto guide = user.window("Welcome to Tidewarden", 60s);
    ASSERT_TRUE(guide) << log.text();
    const std::pair<int, int> spot{guide->x + 8, guide->y + guide->height / 2};
    const auto shows = [&](auto wanted) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::optional<unsigned> colour;
        do {
            colour = user.colourAt(spot);
            if (colour && wanted(*colour)) return true;
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    };
    EXPECT_TRUE(shows(dark)) << "the guide is not dark while the desktop prefers dark\n"
                             << log.text();
    EXPECT_TRUE(user.shoot("dark"));

    portal.signal(SIGUSR1);
    ASSERT_TRUE(portal.waitForLine("set 2", 30s));
    EXPECT_TRUE(shows(light)) << "the guide did not turn light with the desktop\n" << log.text();
    EXPECT_TRUE(user.shoot("light"));

    app.signal(SIGTERM);
    EXPECT_TRUE(log.await("Quit.", 60s)) << log.text();
    EXPECT_EQ(exitCode(app.wait(30s)), 0) << log.text();
    platform::log::setConsoleEnabled(true);
}

}  // namespace
}  // namespace tw::testing
