// The whole system as a new user meets it: a simulated Mac running fast, a desktop of the user's
// own (home, configuration and data folders, a private session bus), and the application from its
// signed bundle, which opens its first-run guide. The user cancels the administrator prompt once,
// then installs the helper with the Mac's password, picks a starting preset and finishes; from
// then on the battery, charging from 60 %, is held by the helper's hardware writes as the preset
// says.
//
// It runs twice: headless, with the application's objects driven by QTest in a program of its
// own (placed and signed as the application, since the helper admits nothing else), and as the
// real program on a virtual X display, driven with xdotool. Each step's picture goes to
// build/screenshots/e2e/.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "MacDesktop.hpp"
#include "VirtualDisplay.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "shared/HelperConstants.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path screenshots() {
    return buildProgram("screenshots") / "e2e";
}

class WholeSystemTest : public ::testing::Test {
  protected:
    std::unique_ptr<MacDesktop> desktop;

    void SetUp() override {
        platform::log::setConsoleEnabled(false);
        try {
            desktop = std::make_unique<MacDesktop>(MacDesktop::Options{"60", 60, true});
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
        fs::create_directories(screenshots());
    }

    void TearDown() override {
        if (HasFailure() && desktop) std::cerr << desktop->logs();
        desktop.reset();
        platform::log::setConsoleEnabled(true);
    }

    std::unique_ptr<VirtualDisplay> display;

    void startDisplay() {
        try {
            display = std::make_unique<VirtualDisplay>();
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
    }

    // The user's session environment with the virtual display as its screen.
    std::map<std::string, std::string> displayEnvironment() const {
        auto environment = desktop->environment();
        environment["DISPLAY"] = display->name();
        environment["QT_QPA_PLATFORM"] = "xcb";
        environment["WAYLAND_DISPLAY"] = "";
        return environment;
    }

    bool helperInstalled() const {
        return fs::exists(platform::macPath(shared::HelperConstants::helperPath));
    }

    // Whether the stored charge settings come to hold this limit and Drift (with Heat Guard, as
    // the preset that turns Drift on sets both).
    bool storedSettingsBecome(int limit, bool drift) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        do {
            auto s = desktop->storedJson("chargeSettings");
            if (s && s->value("chargeLimit", 0) == limit &&
                s->value("sailingEnabled", !drift) == drift &&
                (!drift ||
                 (s->value("sailingLevel", 0) == 5 && s->value("heatProtectionEnabled", false) &&
                  s->value("maxTemperatureC", 0.0) == 35.0)))
                return true;
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // The guide took its time while the Mac ran fast: the battery starts from 60 % on the adapter
    // now that the application holds it.
    void startFromSixty() {
        ASSERT_EQ(desktop->macsim({"level", "60"}), 0);
        ASSERT_EQ(desktop->macsim({"plug"}), 0);
    }

    // Waits for the battery to come up to the limit and watches it for ten minutes of the Mac's
    // time; the lowest and highest level seen, and the Mac's last status.
    struct Held {
        int lowest = 100;
        int highest = 0;
        nlohmann::json last;
    };
    std::optional<Held> holdAfterReaching(int level) {
        auto reached =
            desktop->waitForMac([&](const auto& s) { return percentOf(s) >= level; }, 180s);
        if (!reached) {
            ADD_FAILURE() << "the battery did not reach " << level
                          << " %: " << desktop->ctl({"status"});
            return std::nullopt;
        }
        const double from = macSeconds(*reached);
        Held held;
        auto watched = desktop->waitForMac(
            [&](const auto& s) {
                held.lowest = std::min(held.lowest, percentOf(s));
                held.highest = std::max(held.highest, percentOf(s));
                return macSeconds(s) - from >= 600;
            },
            180s);
        if (!watched) {
            ADD_FAILURE() << "the Mac's clock did not move on ten minutes";
            return std::nullopt;
        }
        held.last = *watched;
        return held;
    }
};

TEST_F(WholeSystemTest, HeadlessTheGuideInstallsTheHelperAndABitOfBothHoldsAtTheLimit) {
    clearPictures(screenshots(), "headless");
    desktop->placeApplication(testProgram("tw_test_guided_app"));
    std::ofstream(desktop->base() / "answer") << MacDesktop::password() << "\n";
    Subprocess app(
        {desktop->executable().string(), "--password-file", (desktop->base() / "answer").string(),
         "--preset", "A bit of both", "--shots", screenshots().string(), "--prefix", "headless"},
        desktop->environment());
    Transcript said{app, {}};

    // The guide's helper page shows the status; cancelling the prompt runs nothing and leaves
    // the pill as it was.
    ASSERT_EQ(said.await("pill ", 60s), "Not installed") << said.text();
    ASSERT_TRUE(said.await("prompt", 90s)) << said.text();
    ASSERT_EQ(said.await("cancelled ", 90s), "Not installed") << said.text();
    EXPECT_FALSE(helperInstalled());
    EXPECT_FALSE(desktop->helperLoaded());

    // The Mac's password: the helper's job is loaded and the pill reads "Running".
    ASSERT_TRUE(said.await("answered", 90s)) << said.text();
    auto running = said.await("running ", 90s);
    ASSERT_TRUE(running) << said.text();
    std::cout << "From the answered prompt to \"Running\": " << *running << " ms\n";
    RecordProperty("answeredToRunningMs", *running);
    EXPECT_TRUE(helperInstalled());
    EXPECT_TRUE(desktop->helperLoaded());

    // The preset, and finishing, apply it.
    ASSERT_EQ(said.await("preset ", 90s), "A bit of both") << said.text();
    ASSERT_TRUE(said.await("finished", 90s)) << said.text();
    ASSERT_EQ(said.await("settings ", 90s), "limit 80 drift off") << said.text();

    ASSERT_NO_FATAL_FAILURE(startFromSixty());
    auto held = holdAfterReaching(80);
    ASSERT_TRUE(held);
    EXPECT_GE(held->lowest, 79) << held->last.dump();
    EXPECT_LE(held->highest, 81) << held->last.dump();
    EXPECT_TRUE(chargingInhibited(held->last)) << held->last.dump();

    app.signal(SIGTERM);
    EXPECT_TRUE(said.await("quit", 60s)) << said.text();
    EXPECT_EQ(exitCode(app.wait(30s)), 0) << said.text();
}

TEST_F(WholeSystemTest,
       OnAVirtualDisplayTheRealProgramsGuideInstallsTheHelperAndMostlyPluggedInDrifts) {
    if (!canRunVirtualDisplay()) {
        GTEST_SKIP() << "Xvfb or xdotool is missing: scripts/setup installs the packages xvfb and "
                        "xdotool, which this run of the real program needs.";
    }
    ASSERT_NO_FATAL_FAILURE(startDisplay());
    desktop->placeApplication(buildProgram("Tidewarden/Tidewarden"));
    const auto environment = displayEnvironment();
    clearPictures(screenshots(), "xvfb");
    ScreenUser user(environment, screenshots(), "xvfb");

    Subprocess app({"/bin/sh", "-c", "exec \"$0\" 2>&1", desktop->executable().string()},
                   environment);
    Transcript log{app, {}};
    ASSERT_TRUE(log.await("Launched.", 60s)) << log.text();

    // A first start shows the guide.
    auto guide = user.window("Welcome to Tidewarden", 60s);
    ASSERT_TRUE(guide) << log.text();
    auto next = user.awaitTopButton([](auto) { return true; }, 30s);
    ASSERT_TRUE(next) << "no Continue button on the welcome page";
    EXPECT_TRUE(user.shoot("welcome"));
    user.focus(*guide);
    user.key("Return");

    // The helper page: its install button is the accent button above the footer's.
    const int footer = next->second;
    auto install = user.awaitTopButton([&](auto b) { return b.second < footer - 40; }, 30s);
    ASSERT_TRUE(install) << "no install button on the helper page";
    EXPECT_TRUE(user.shoot("helper"));

    // A cancelled prompt installs nothing.
    user.click(*install);
    auto prompt = user.window("Tidewarden", 60s);
    ASSERT_TRUE(prompt) << log.text();
    EXPECT_TRUE(user.shoot("prompt"));
    user.focus(*prompt);
    user.key("Escape");
    ASSERT_TRUE(user.windowGone("Tidewarden", 30s));
    EXPECT_FALSE(helperInstalled());
    EXPECT_FALSE(desktop->helperLoaded());
    // ... and the button stays there for another try, the pill not "Running".
    ASSERT_TRUE(user.awaitTopButton([&](auto b) { return b == *install; }, 30s));
    EXPECT_FALSE(user.successPill());
    EXPECT_TRUE(user.shoot("cancelled"));

    // The Mac's password.
    user.click(*install);
    prompt = user.window("Tidewarden", 60s);
    ASSERT_TRUE(prompt) << log.text();
    user.focus(*prompt);
    user.type(MacDesktop::password());
    EXPECT_TRUE(user.shoot("password"));
    const auto answered = std::chrono::steady_clock::now();
    user.key("Return");
    // The pill turns to "Running", in the success tone.
    const auto runningDeadline = std::chrono::steady_clock::now() + 90s;
    std::optional<std::pair<int, int>> pill;
    while (!pill && std::chrono::steady_clock::now() < runningDeadline) pill = user.successPill();
    ASSERT_TRUE(pill) << log.text();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - answered)
                        .count();
    std::cout << "From the answered prompt to \"Running\" on the display: " << ms << " ms\n";
    RecordProperty("answeredToRunningOnDisplayMs", std::to_string(ms));
    EXPECT_TRUE(helperInstalled());
    EXPECT_TRUE(desktop->helperLoaded());
    EXPECT_TRUE(user.shoot("running"));

    // The macOS setting page, then the preset page with "Mostly plugged in" chosen as it comes,
    // then finish.
    user.focus(*guide);
    user.key("Return");
    user.key("Return");
    EXPECT_TRUE(user.shoot("preset"));
    user.key("Return");
    ASSERT_TRUE(user.windowGone("Welcome to Tidewarden", 30s)) << log.text();
    EXPECT_TRUE(user.shoot("finished"));
    // Finishing stored the preset: the limit, Drift at 5 and Heat Guard at 35 °C.
    EXPECT_TRUE(storedSettingsBecome(80, true))
        << desktop->storedJson("chargeSettings").value_or(nullptr).dump();

    // Drift: held between the limit and 5 below it.
    ASSERT_NO_FATAL_FAILURE(startFromSixty());
    auto held = holdAfterReaching(80);
    ASSERT_TRUE(held);
    EXPECT_GE(held->lowest, 75) << held->last.dump();
    EXPECT_LE(held->highest, 80) << held->last.dump();

    app.signal(SIGTERM);
    EXPECT_TRUE(log.await("Quit.", 60s)) << log.text();
    EXPECT_EQ(exitCode(app.wait(30s)), 0) << log.text();
}

}  // namespace
}  // namespace tw::testing
