// The menu-bar item of the real program on a virtual X display with a system tray (trayer, an
// XEmbed tray): the item shows up in the tray, a click on it opens the panel beside it, Escape
// closes it, and a second click closes it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "MacDesktop.hpp"
#include "VirtualDisplay.hpp"
#include "platform/log/Log.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const kTrayer = "/usr/bin/trayer";

// The item's window: the application's small one inside the tray, once it has come to rest. The
// tray shows an icon as it takes it in and then lays itself out around it (it sizes itself to
// its icons and keeps to the right edge), so a place read the moment the icon shows may be one
// it is about to leave; on a loaded machine a click there reaches nothing.
std::optional<ScreenWindow> trayItem(const ScreenUser& user, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<ScreenWindow> last;
    auto since = std::chrono::steady_clock::now();
    do {
        std::optional<ScreenWindow> found;
        for (const auto& w : user.windowsOfClass("Tidewarden")) {
            if (w.width > 0 && w.width <= 64 && w.height <= 64) found = w;
        }
        const bool same = found && last && found->id == last->id && found->x == last->x &&
                          found->y == last->y && found->width == last->width &&
                          found->height == last->height;
        if (!same) {
            last = found;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= 1s) {
            return last;
        }
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

TEST(StatusItemOnDisplayTest, TheItemShowsInTheTrayAndAClickOpensItsPanel) {
    if (!canRunVirtualDisplay() || !fs::exists(kTrayer)) {
        GTEST_SKIP() << "Xvfb, xdotool or trayer is missing: scripts/setup installs the packages "
                        "xvfb, xdotool and trayer, which this test needs.";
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
    clearPictures(pictures, "tray");
    ScreenUser user(environment, pictures, "tray");

    Subprocess tray({kTrayer, "--edge", "top", "--align", "right", "--widthtype", "request",
                     "--height", "32", "--transparent", "false"},
                    environment);
    ASSERT_TRUE(user.window("panel", 30s)) << "the tray did not show up";

    Subprocess app({"/bin/sh", "-c", "exec \"$0\" 2>&1", desktop->executable().string()},
                   environment);
    Transcript log{app, {}};
    ASSERT_TRUE(log.await("Launched.", 60s)) << log.text();
    // The first-run guide opens at the first start. Its window must be on the screen before the
    // windows are counted: one that shows up late is a new window of the application's,
    // panel-sized, and would be taken for the panel.
    const auto guide = user.window("Welcome to Tidewarden", 60s);
    ASSERT_TRUE(guide) << log.text();

    auto item = trayItem(user, 60s);
    ASSERT_TRUE(item) << "the menu-bar item is not in the tray\n" << log.text();
    EXPECT_TRUE(user.shoot("item"));
    const auto before = user.windowsOfClass("Tidewarden");

    user.click(item->middle());
    // The panel: a window of the application's that was not there before, panel-sized.
    std::optional<ScreenWindow> panel;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!panel && std::chrono::steady_clock::now() < deadline) {
        for (const auto& w : user.windowsOfClass("Tidewarden")) {
            const bool isNew = std::none_of(before.begin(), before.end(),
                                            [&](const auto& b) { return b.id == w.id; });
            if (isNew && w.width >= 200 && w.height >= 200) panel = w;
        }
    }
    ASSERT_TRUE(panel) << "no panel opened on the click\n" << log.text();
    // This display has no compositor: a clear pixel of the panel would show black. Nothing the
    // popover draws is pure black, and its rounded corners (18 points) are cut out of the window.
    // The window is on the screen before the program has drawn into it (a loaded machine may
    // take a while to): until then it shows whatever the server left there, black included. It
    // also takes the popover's height as the popover fills, so the place looked at is where the
    // panel is now, not where it first showed (the screen around it is black).
    std::optional<int> black;
    const auto drawnBy = std::chrono::steady_clock::now() + 30s;
    do {
        for (const auto& w : user.windowsOfClass("Tidewarden")) {
            if (w.id == panel->id && w.width > 0) panel = w;
        }
        black = user.blackPixelsIn(*panel, 18);
        ASSERT_TRUE(black) << "the screen could not be read";
    } while (*black != 0 && std::chrono::steady_clock::now() < drawnBy);
    EXPECT_EQ(*black, 0) << "the panel shows black where it should show its background";
    EXPECT_TRUE(user.shoot("panel"));
    // It opens at the item, on the screen.
    EXPECT_LE(panel->y, item->y + item->height + 64);
    EXPECT_GE(panel->x + panel->width, item->x);
    EXPECT_LE(panel->x + panel->width, 1280);

    // Shown until it is gone from the screen, or the time is up.
    const auto panelShown = [&](std::chrono::seconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        bool shown = true;
        do {
            const auto windows = user.windowsOfClass("Tidewarden");
            shown = std::any_of(windows.begin(), windows.end(),
                                [&](const auto& w) { return w.id == panel->id; });
        } while (shown && std::chrono::steady_clock::now() < until);
        return shown;
    };
    // The panel is a panel-sized window of the application's that was not there before the
    // first click (the first-run guide is open too).
    const auto isPanel = [&](const ScreenWindow& w) {
        const bool isNew =
            std::none_of(before.begin(), before.end(), [&](const auto& b) { return b.id == w.id; });
        return isNew && w.width >= 200 && w.height >= 200;
    };
    user.key("Escape");
    EXPECT_FALSE(panelShown(30s)) << "Escape left the panel open\n" << log.text();
    // The panel does not take the input focus: the guide keeps it, and the application stays
    // active, as it was before the panel opened.
    EXPECT_EQ(user.focusedWindow(), guide->id) << "the panel took the input focus with it";

    user.click(item->middle());
    bool reopened = false;
    const auto reopenBy = std::chrono::steady_clock::now() + 30s;
    while (!reopened && std::chrono::steady_clock::now() < reopenBy) {
        const auto windows = user.windowsOfClass("Tidewarden");
        reopened = std::any_of(windows.begin(), windows.end(), isPanel);
    }
    ASSERT_TRUE(reopened) << "a click after Escape did not open the panel\n" << log.text();
    user.click(item->middle());
    const auto closedBy = std::chrono::steady_clock::now() + 30s;
    bool open = true;
    while (open && std::chrono::steady_clock::now() < closedBy) {
        const auto windows = user.windowsOfClass("Tidewarden");
        open = std::any_of(windows.begin(), windows.end(), isPanel);
    }
    EXPECT_FALSE(open) << "a second click left the panel open\n" << log.text();

    app.signal(SIGTERM);
    EXPECT_TRUE(log.await("Quit.", 60s)) << log.text();
    EXPECT_EQ(exitCode(app.wait(30s)), 0) << log.text();
    platform::log::setConsoleEnabled(true);
}

}  // namespace
}  // namespace tw::testing
