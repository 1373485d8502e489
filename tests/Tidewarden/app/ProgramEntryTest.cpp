/*
 * Runs the application's entry point in real child processes and judges it from outside, by the
 * lines it prints, its exit codes and the configuration it saves. Launches given the same Desktop
 * share one runtime folder and one configuration folder, apart from those of the user running the
 * tests. The printed lines also serve as synchronisation: once a test has read a known line, the
 * child has got that far, and the next signal or launch can be sent.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Tidewarden/app/ProgramEntry.hpp"
#include "support/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace tw::app {
namespace {

using testing::Subprocess;
using testing::TempDir;
using testing::testProgram;

// Gives -1 when there is no status and also when a signal ended the child. A check for 0 therefore
// fails if SIGTERM killed the process instead of being handled by it.
int exitCode(std::optional<int> status) {
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The desktop of one user: a private runtime folder, a configuration folder, no display.
struct Desktop {
    Desktop() { std::filesystem::create_directory(home.path() / "config"); }
    // The offscreen platform lets Qt run without a display. TW_TEST_ONBOARDED picks the kind of
    // launch: "0" leads to the guide, "1" to a start without a window.
    std::map<std::string, std::string> environment(bool onboarded) const {
        return {{"XDG_RUNTIME_DIR", runtime.path().string()},
                {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"TW_TEST_ONBOARDED", onboarded ? "1" : "0"}};
    }
    TempDir runtime;
    TempDir home;
};

// Stops early when no further line comes, so the caller's comparison fails with the lines that did
// arrive instead of waiting for ever.
std::vector<std::string> readLines(Subprocess& process, std::size_t count) {
    std::vector<std::string> lines;
    while (lines.size() < count) {
        auto line = process.readLine();
        if (!line) break;
        lines.push_back(*line);
    }
    return lines;
}

TEST(ProgramEntryTest, TheFirstLaunchOpensTheGuideThenItsUrlsAndQuitsSafelyOnSigterm) {
    Desktop desktop;
    Subprocess app({testProgram("tw_test_shell_app").string(), "tidewarden://limit/50"},
                   desktop.environment(false));
    EXPECT_EQ(readLines(app, 7),
              (std::vector<std::string>{"main menu", "model", "status item", "start", "updater",
                                        "onboarding view", "url tidewarden://limit/50"}));

    // Sent after the URL line has been read, so the guide is already open when the signal arrives.
    app.signal(SIGTERM);
    EXPECT_EQ(readLines(app, 2), (std::vector<std::string>{"preparing", "prepared"}));
    // Waiting for the end first means that the file read below is in its final state.
    EXPECT_EQ(exitCode(app.wait()), 0);

    // The guide's frame was kept for the next launch.
    std::ifstream document(desktop.home.path() / "config" / "app.tidewarden.macos.json");
    std::stringstream text;
    text << document.rdbuf();
    EXPECT_NE(text.str().find("Tidewarden.onboarding"), std::string::npos) << text.str();
}

TEST(ProgramEntryTest, LaterLaunchesHandTheirUrlsOrAReopenToTheRunningOneAndEndWithZero) {
    Desktop desktop;
    Subprocess app({testProgram("tw_test_shell_app").string()}, desktop.environment(true));
    ASSERT_EQ(readLines(app, 5).size(), 5u);  // up to the updater; no window opens

    Subprocess second({testProgram("tw_test_shell_app").string(), "tidewarden://limit/80",
                       "tidewarden://dashboard/general"},
                      desktop.environment(true));
    EXPECT_EQ(exitCode(second.wait()), 0);
    EXPECT_EQ(second.readLine(std::chrono::milliseconds(100)), std::nullopt)
        << "the second launch ran a launch of its own";
    EXPECT_EQ(readLines(app, 2), (std::vector<std::string>{"url tidewarden://limit/80",
                                                           "url tidewarden://dashboard/general"}));

    Subprocess third({testProgram("tw_test_shell_app").string()}, desktop.environment(true));
    EXPECT_EQ(exitCode(third.wait()), 0);
    // The third launch brings no URL, so the running one takes it as a reopen and builds the
    // dashboard, which prints this line.
    EXPECT_EQ(app.readLine(), "dashboard view");

    // With the dashboard showing, launching again changes nothing.
    Subprocess fourth({testProgram("tw_test_shell_app").string()}, desktop.environment(true));
    EXPECT_EQ(exitCode(fourth.wait()), 0);
    // Silence has no event of its own to wait for, so 300 milliseconds without a line count as the
    // answer.
    EXPECT_EQ(app.readLine(std::chrono::milliseconds(300)), std::nullopt);

    // A second interrupt while the model prepares quits at once, still with 0.
    app.signal(SIGINT);
    // Reading this line before the next SIGINT places that signal inside the preparation. Two sent
    // back to back could merge into one while the first is still pending.
    EXPECT_EQ(app.readLine(), "preparing");
    app.signal(SIGINT);
    EXPECT_EQ(exitCode(app.wait()), 0);
}

}  // namespace
}  // namespace tw::app
