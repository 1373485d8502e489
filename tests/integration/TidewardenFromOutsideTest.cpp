// Driving the running application from outside, as a user's scripts and links do: the Tidewarden
// program from its signed bundle, offscreen, on a running simulated Mac with the helper
// installed, answering `tidewarden-shortcuts` on a private session bus, and a second launch
// handing its "tidewarden" link to the first.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MacDesktop.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/mac/MacNames.hpp"
#include "shared/HelperConstants.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

struct Answer {
    int code = -1;
    std::string text;  // standard output and error, as the user sees them
};

class TidewardenFromOutsideTest : public ::testing::Test {
  protected:
    std::unique_ptr<MacDesktop> desktop;

    void SetUp() override {
        platform::log::setConsoleEnabled(false);
        try {
            desktop = std::make_unique<MacDesktop>();
            desktop->placeApplication(buildProgram("Tidewarden/Tidewarden"));
            desktop->installHelper();
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
        ASSERT_TRUE(desktop->helperLoaded()) << desktop->logs();
    }

    void TearDown() override {
        if (HasFailure() && desktop) std::cerr << desktop->logs();
        desktop.reset();
        platform::log::setConsoleEnabled(true);
    }

    // The application from its bundle, its log (standard error) read as its output.
    std::unique_ptr<Subprocess> launch(std::vector<std::string> arguments = {}) {
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                      desktop->executable().string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<Subprocess>(argv, desktop->environment());
    }

    Answer shortcuts(std::vector<std::string> arguments) {
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                      buildProgram("Tidewarden/tidewarden-shortcuts").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Subprocess p(argv, desktop->environment());
        Answer answer;
        while (auto line = p.readLine(90s)) answer.text += *line + "\n";
        answer.code = exitCode(p.wait(30s));
        return answer;
    }

    // Asks until the answer is `expected` (the application may still be on its way there).
    Answer askUntil(const std::vector<std::string>& arguments, const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        Answer answer;
        do {
            answer = shortcuts(arguments);
        } while (answer.text != expected && std::chrono::steady_clock::now() < deadline);
        return answer;
    }

    // The helper's process as the Mac's launcher reports it.
    std::optional<pid_t> helperPid() const {
        Subprocess launchctl(
            {platform::macPath(platform::mac::names::launchctlPath).string(), "print",
             "system/" + std::string(shared::HelperConstants::machServiceName)},
            desktop->environment());
        std::string text;
        while (auto line = launchctl.readLine(30s)) text += *line + "\n";
        launchctl.wait(30s);
        std::smatch m;
        if (!std::regex_search(text, m, std::regex("\tpid = ([0-9]+)\n"))) return std::nullopt;
        return static_cast<pid_t>(std::stol(m[1]));
    }

    std::string helperLog() const {
        return readFile(desktop->root() / "Library" / "Logs" / "TidewardenHelper.log");
    }

    static void quit(Subprocess& app, Transcript& log) {
        app.signal(SIGTERM);
        EXPECT_TRUE(log.await("Quit.", 60s)) << log.text();
        EXPECT_EQ(exitCode(app.wait(30s)), 0) << log.text();
    }
};

TEST_F(TidewardenFromOutsideTest, AnswersItsActionsOnTheSessionBus) {
    auto app = launch();
    Transcript log{*app, {}};
    ASSERT_TRUE(log.await("Launched.", 60s)) << log.text();
    // The service is there once an action answers at all.
    ASSERT_EQ(askUntil({"run", "GetChargeLimit"}, "80\n").code, 0) << log.text();

    const Answer set = shortcuts({"run", "SetChargeLimit", "--percent", "75"});
    EXPECT_EQ(set.code, 0);
    EXPECT_EQ(set.text, "Charge limit set to 75%.\n");
    const Answer refused = shortcuts({"run", "SetChargeLimit", "--percent", "150"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.text, "“Limit” must be a whole number from 20 to 100.\n");
    // The refusal changed nothing.
    EXPECT_EQ(shortcuts({"run", "GetChargeLimit"}).text, "75\n");
    const Answer unknown = shortcuts({"run", "NoSuchAction"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(unknown.text,
              "There is no action named “NoSuchAction”. “tidewarden-shortcuts list” shows the "
              "actions there are.\n");
    const Answer eighty = shortcuts({"run", "SetChargeLimit", "--percent", "80"});
    EXPECT_EQ(eighty.code, 0);
    EXPECT_EQ(eighty.text, "Charge limit set to 80%.\n");
    EXPECT_EQ(shortcuts({"run", "GetChargeLimit"}).text, "80\n");
    // Named by the title the list shows, as a person copies it from there.
    const Answer byTitle = shortcuts({"run", "Get Charge Limit"});
    EXPECT_EQ(byTitle.code, 0);
    EXPECT_EQ(byTitle.text, "80\n");

    // The readings are the Mac's: its level (which may move by a point while we ask), a
    // plausible temperature and the engine's state.
    const int before = percentOf(desktop->status());
    const Answer level = shortcuts({"run", "GetBatteryPercentage"});
    const int after = percentOf(desktop->status());
    ASSERT_EQ(level.code, 0) << level.text;
    const int said = std::stoi(level.text);
    EXPECT_GE(said, std::min(before, after) - 1) << level.text;
    EXPECT_LE(said, std::max(before, after) + 1) << level.text;
    const Answer temperature = shortcuts({"run", "GetBatteryTemperature"});
    ASSERT_EQ(temperature.code, 0) << temperature.text;
    // As the application shows a temperature, not to the sensor's last digit.
    EXPECT_TRUE(std::regex_match(temperature.text, std::regex("[0-9]+\\.[0-9] °C\n")))
        << temperature.text;
    const double degrees = std::stod(temperature.text);
    EXPECT_GT(degrees, 10.0);
    EXPECT_LT(degrees, 60.0);
    const Answer state = shortcuts({"run", "GetChargingState"});
    EXPECT_EQ(state.code, 0);
    EXPECT_NE(state.text, "Unknown\n");
    EXPECT_NE(state.text, "\n");

    // An action without an answer says that it was done.
    const Answer stopped = shortcuts({"run", "Stop Full Sail, Discharge or Calibration"});
    EXPECT_EQ(stopped.code, 0);
    EXPECT_EQ(stopped.text, "Done: Stop Full Sail, Discharge or Calibration.\n");

    quit(*app, log);
    // Without the application nothing answers, and the command says why.
    const Answer gone = shortcuts({"run", "GetChargeLimit"});
    EXPECT_EQ(gone.code, 1);
    EXPECT_EQ(gone.text, "Tidewarden is not running.\n");
}

TEST_F(TidewardenFromOutsideTest, ASecondLaunchHandsItsLinkToTheRunningOne) {
    auto app = launch();
    Transcript log{*app, {}};
    ASSERT_TRUE(log.await("Launched.", 60s)) << log.text();
    ASSERT_EQ(askUntil({"run", "GetChargeLimit"}, "80\n").code, 0) << log.text();

    auto second = launch({"tidewarden://limit/70"});
    Transcript secondLog{*second, {}};
    EXPECT_EQ(exitCode(second->wait(60s)), 0);
    // It handed the link over instead of launching a second application.
    EXPECT_FALSE(secondLog.await("Launched.", 5s)) << secondLog.text();

    EXPECT_EQ(askUntil({"run", "GetChargeLimit"}, "70\n").text, "70\n") << log.text();
    quit(*app, log);
}

// The command's output is its answer and nothing else, also on the way out after a refusal, when
// the bus's own thread may still be delivering a message: scripts read it.
// The executable memory of a process that no file backs, as lines of its memory map.
std::string codeWithoutAFile(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line, found;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        if (perms.size() > 2 && perms[2] == 'x' && inode == "0" && path != "[vdso]" &&
            path != "[vsyscall]")
            found += line + "\n";
    }
    return found;
}

// The helper restarts under the running application (after a crash, or when the launcher starts
// it again). The application has run offscreen for a while by then, and its code is still what
// the helper admitted: it is let in again and drives the helper as before.
TEST_F(TidewardenFromOutsideTest, AfterTheHelperRestartsTheApplicationIsAdmittedAgain) {
    auto app = launch();
    Transcript log{*app, {}};
    ASSERT_TRUE(log.await("Launched.", 60s)) << log.text();
    // Above the limit the application pauses charging through the helper.
    ASSERT_EQ(desktop->macsim({"level", "90"}), 0);
    ASSERT_TRUE(desktop->waitForMac([](const auto& s) { return chargingInhibited(s); }, 60s))
        << log.text();
    // The dashboard open, its figures counting to each new reading, for long enough for what
    // the application only does a while after its start.
    auto opener = launch({"tidewarden://dashboard"});
    Transcript forwarded{*opener, {}};
    EXPECT_EQ(exitCode(opener->wait(60s)), 0) << forwarded.text();
    ASSERT_EQ(desktop->macsim({"load", "14"}), 0);
    std::this_thread::sleep_for(5s);
    ASSERT_EQ(desktop->macsim({"load", "9"}), 0);
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(codeWithoutAFile(app->pid()), "");

    auto first = helperPid();
    ASSERT_TRUE(first);
    ASSERT_EQ(::kill(*first, SIGTERM), 0);
    std::optional<pid_t> second;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    do {
        std::this_thread::sleep_for(100ms);
        second = helperPid();
    } while ((!second || *second == *first) && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(second && *second != *first) << helperLog();
    // Many minutes of the Mac's time, in which the application's engine talks to the helper.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(codeWithoutAFile(app->pid()), "");

    // Quitting ends the application's connection: the new helper restores what it was asked to
    // change, which it only does for a client it admitted and heard.
    quit(*app, log);
    // The helper hears that the connection ended a moment after the application is gone.
    std::string helper;
    std::size_t restarted = std::string::npos;
    bool restored = false;
    const auto heardBy = std::chrono::steady_clock::now() + 30s;
    do {
        helper = helperLog();
        restarted = helper.rfind("started, backend");
        restored = restarted != std::string::npos &&
                   helper.find("client disconnected; restoring anything Tidewarden changed",
                               restarted) != std::string::npos;
        if (!restored) std::this_thread::sleep_for(100ms);
    } while (!restored && std::chrono::steady_clock::now() < heardBy);
    ASSERT_NE(restarted, std::string::npos) << helper;
    EXPECT_TRUE(restored) << helper;
    EXPECT_EQ(helper.find("refused a connection"), std::string::npos) << helper;
}

TEST(TidewardenShortcutsCommandTest, WithoutTheApplicationItSaysSoAndNothingElse) {
    Subprocess bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    auto address = bus.readLine(30s);
    ASSERT_TRUE(address) << "dbus-daemon did not start (scripts/setup installs it)";
    // The noise came on some runs only; thirty in a row without it show it gone.
    for (int run = 0; run < 30; ++run) {
        Subprocess p({"/bin/sh", "-c", "exec \"$0\" run GetChargeLimit 2>&1",
                      buildProgram("Tidewarden/tidewarden-shortcuts").string()},
                     {{"DBUS_SESSION_BUS_ADDRESS", *address}});
        std::string text;
        while (auto line = p.readLine(60s)) text += *line + "\n";
        EXPECT_EQ(exitCode(p.wait(30s)), 1);
        ASSERT_EQ(text, "Tidewarden is not running.\n") << "run " << run;
    }
    // An action that does not exist is named as such, whether or not the application runs.
    Subprocess unknown({"/bin/sh", "-c", "exec \"$0\" run NoSuchAction --x 1 2>&1",
                        buildProgram("Tidewarden/tidewarden-shortcuts").string()},
                       {{"DBUS_SESSION_BUS_ADDRESS", *address}});
    std::string text;
    while (auto line = unknown.readLine(60s)) text += *line + "\n";
    EXPECT_EQ(exitCode(unknown.wait(30s)), 1);
    EXPECT_EQ(text,
              "There is no action named “NoSuchAction”. “tidewarden-shortcuts list” shows the "
              "actions there are.\n");
}

}  // namespace
}  // namespace tw::testing
