// The layout of a Mac: the Mac's root is the real root (its daemon, launchd and the helper run as
// uid 0) and the application runs as an ordinary user, who may not read root's /proc entries or
// trace root's processes. This is the layout the helper's admission exists for; the application
// must find the helper trustworthy by what it can see, install it through the installer with the
// Mac's password, and hold the limit with it.
//
// It needs root (to lay the Mac out as root's and to start the application as another user) and
// skips elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "MacDesktop.hpp"
#include "platform/log/Log.hpp"
#include "support/OtherUsers.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uid_t kUser = 4242;

// The uid a process runs as, from its status.
std::optional<uid_t> uidOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        unsigned long real = 0;
        if (fields >> real) return static_cast<uid_t>(real);
    }
    return std::nullopt;
}

std::size_t count(const std::string& text, const std::string& fragment) {
    std::size_t n = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++n;
    return n;
}

class OrdinaryUserApplicationTest : public ::testing::Test {
  protected:
    std::unique_ptr<MacDesktop> desktop;

    void SetUp() override {
        if (auto why = tw::testing::whyNoOtherUsers()) {
            GTEST_SKIP() << "The application runs as an ordinary user beside a root helper only "
                            "where the tests can start programs as one: "
                         << *why;
        }
        platform::log::setConsoleEnabled(false);
        try {
            // Slower than the other whole-system tests: the hold is judged within a percent.
            desktop = std::make_unique<MacDesktop>(MacDesktop::Options{"30", 60, true, kUser});
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
    }

    void TearDown() override {
        if (HasFailure() && desktop) std::cerr << desktop->logs();
        desktop.reset();
        platform::log::setConsoleEnabled(true);
    }
};

TEST_F(OrdinaryUserApplicationTest, InstallsTheRootHelperWithThePasswordAndHoldsTheLimit) {
    desktop->placeApplication(testProgram("tw_test_guided_app"));
    const fs::path answer = desktop->base() / "answer";
    std::ofstream(answer) << MacDesktop::password() << "\n";
    fs::permissions(answer, fs::perms(0644));
    const fs::path shots = desktop->base() / "shots";
    fs::create_directories(shots);
    desktop->giveToUser(shots);

    Subprocess app(desktop->asUser({desktop->executable().string(), "--password-file",
                                    answer.string(), "--preset", "A bit of both", "--shots",
                                    shots.string(), "--prefix", "user"}),
                   desktop->environment());
    Transcript said{app, {}};
    ASSERT_EQ(said.await("pill ", 90s), "Not installed") << said.text();
    // The application is the ordinary user's; nothing of root's is readable to it.
    EXPECT_EQ(uidOf(app.pid()), kUser);

    ASSERT_TRUE(said.await("prompt", 90s)) << said.text();
    ASSERT_EQ(said.await("cancelled ", 90s), "Not installed") << said.text();
    ASSERT_TRUE(said.await("answered", 90s)) << said.text();
    // Running: the application connected to the root helper, judged it and was admitted.
    ASSERT_TRUE(said.await("running ", 120s)) << said.text();
    ASSERT_TRUE(said.await("finished", 90s)) << said.text();
    ASSERT_EQ(said.await("settings ", 90s), "limit 80 drift off") << said.text();

    // From 60 % on the adapter the battery comes up to the limit and stays there.
    ASSERT_EQ(desktop->macsim({"level", "60"}), 0);
    ASSERT_EQ(desktop->macsim({"plug"}), 0);
    auto reached = desktop->waitForMac([](const auto& s) { return percentOf(s) >= 80; }, 300s);
    ASSERT_TRUE(reached) << desktop->ctl({"status"});
    const double from = macSeconds(*reached);
    int highest = 0;
    auto watched = desktop->waitForMac(
        [&](const auto& s) {
            highest = std::max(highest, percentOf(s));
            return macSeconds(s) - from >= 600;
        },
        300s);
    ASSERT_TRUE(watched) << "the Mac's clock did not move on ten minutes";
    EXPECT_LE(highest, 81) << watched->dump();
    EXPECT_TRUE(chargingInhibited(*watched)) << watched->dump();

    // The helper admitted the application each time it connected: it refused nothing and had
    // nobody waiting.
    const std::string logs = desktop->logs();
    EXPECT_EQ(count(logs, "refused a connection"), 0u) << logs;
    EXPECT_EQ(count(logs, "too many connections"), 0u) << logs;

    app.signal(SIGTERM);
    EXPECT_TRUE(said.await("quit", 60s)) << said.text();
    EXPECT_EQ(exitCode(app.wait(30s)), 0) << said.text();
}

}  // namespace
}  // namespace tw::testing
