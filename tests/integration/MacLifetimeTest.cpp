// Who stops the simulated Mac that `make run` uses: scripts/with-mac, which runs the application
// while the Mac runs, here with a stand-in for the application that quits the way the application
// does (on Quit, Ctrl-C or a hangup, taking a moment for its safe quit). The Mac it started is
// stopped once the application has quit, however it quits; a Mac started by hand is left
// running. Without a display the Mac runs in the foreground and ends with its terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/proc/ProcessFolder.hpp"
#include "support/Subprocess.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Subprocess;

fs::path macsimProgram() {
    const char* dir = std::getenv("TW_BINARY_DIR");
    return fs::path(dir && *dir ? dir : TW_BINARY_DIR) / "macsim" / "macsim";
}

int exitCode(std::optional<int> status) {
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

fs::path withMacScript() {
    return fs::path(TW_SOURCE_DIR) / "scripts" / "with-mac";
}

// The application's part: says "ready", then runs until Quit (the file "quit" in the folder it
// is given) or a hangup, an interrupt or a termination. Quitting takes a moment, as the safe quit
// does, and the stand-in tells whether the Mac still ran when it had finished; further signals
// while it quits are ignored, as the application ignores a second hangup.
constexpr const char* kStandIn = R"(
quit() {
  trap '' HUP INT TERM
  echo quitting
  sleep 0.5
  if "$MACSIM" ctl --root "$ROOT" status > /dev/null 2>&1; then echo "quit with the Mac running"; fi
  exit 0
}
trap quit HUP INT TERM
echo ready
while [ ! -e "$ROOT/quit" ]; do sleep 0.05; done
quit
)";

class MacLifetimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/twl-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        ::chmod(root.c_str(), 0755);
        ASSERT_EQ(ctl({"init", "--profile", "apple-silicon"}), 0);
    }

    void TearDown() override {
        for (pid_t pid : daemons) {
            if (!ended(pid)) ctl({"stop"});
            // Only a daemon this test started, and only if it outlived its stop.
            if (!ended(pid)) ::kill(pid, SIGKILL);
        }
        fs::remove_all(root);
    }

    int ctl(std::vector<std::string> args) {
        std::vector<std::string> argv{macsimProgram().string(), "ctl", "--root", root.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        Subprocess process(argv);
        while (process.readLine(30s)) {
        }
        return exitCode(process.wait(30s));
    }

    bool running() { return ctl({"status"}) == 0; }

    // A daemon that ended is no longer there, or a zombie where nothing reaps the orphans that
    // `ctl start` leaves (a container whose first process does not).
    static bool ended(pid_t pid) { return platform::proc::ProcessFolder(pid).ended(); }

    // The daemon that serves the Mac now, remembered to be ended after the test.
    pid_t daemonPid() {
        pid_t pid = 0;
        std::ifstream(root / ".macsim" / "daemon.pid") >> pid;
        if (pid > 0) daemons.push_back(pid);
        return pid;
    }

    // The script in a session of its own, as a terminal's job: a signal to its process group
    // reaches the script and the application, as a terminal's does.
    std::unique_ptr<Subprocess> runWithMac(const std::string& application) {
        return std::make_unique<Subprocess>(
            std::vector<std::string>{"/usr/bin/setsid", withMacScript().string(),
                                     macsimProgram().string(), root.string(), "--manual-time", "--",
                                     "/bin/sh", "-c", application},
            std::map<std::string, std::string>{{"MACSIM", macsimProgram().string()},
                                               {"ROOT", root.string()}});
    }

    static std::vector<std::string> linesUntilEnd(Subprocess& process) {
        std::vector<std::string> lines;
        while (auto line = process.readLine(60s)) lines.push_back(*line);
        return lines;
    }

    static bool has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    static std::string joined(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        return text;
    }

    fs::path root;
    std::vector<pid_t> daemons;
};

// However the application quits, the Mac the script started runs until the application has
// quit, and is stopped then: Quit, Ctrl-C, and a closing terminal, which hangs up on the
// script's process group twice (the shell passes its hangup on to its jobs, and the session's
// end sends another).
TEST_F(MacLifetimeTest, TheMacStartedForTheApplicationStopsOnceItHasQuit) {
    struct Case {
        std::string name;
        std::vector<int> signals;  // to the process group, in turn; none: Quit
    };
    const Case cases[] = {
        {"quit", {}},
        {"ctrl-c", {SIGINT}},
        {"terminal closed", {SIGHUP, SIGHUP}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root / "quit");
        auto script = runWithMac(kStandIn);
        ASSERT_TRUE(script->waitForLine("ready", 60s));
        ASSERT_TRUE(running());
        const pid_t daemon = daemonPid();
        if (c.signals.empty()) {
            std::ofstream(root / "quit") << "";
        } else {
            for (int signalNumber : c.signals) ::kill(-script->pid(), signalNumber);
        }
        const auto lines = linesUntilEnd(*script);
        const auto status = script->wait(60s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << joined(lines);
        EXPECT_TRUE(has(lines, "quit with the Mac running")) << joined(lines);
        EXPECT_FALSE(running()) << joined(lines);
        EXPECT_TRUE(ended(daemon)) << "the daemon still runs";
    }
}

// A Mac started by hand before is used and left running; so is one that was stopped while the
// application ran and started again by hand: only the Mac the script started is its to stop.
TEST_F(MacLifetimeTest, AMacStartedByHandIsLeftRunning) {
    {
        SCOPED_TRACE("started before");
        ASSERT_EQ(ctl({"start", "--manual-time"}), 0);
        const pid_t daemon = daemonPid();
        auto script = runWithMac("echo ready");
        const auto lines = linesUntilEnd(*script);
        EXPECT_EQ(exitCode(script->wait(60s)), 0) << joined(lines);
        EXPECT_TRUE(has(lines, "ready")) << joined(lines);
        EXPECT_TRUE(running());
        EXPECT_EQ(daemonPid(), daemon);
        ASSERT_EQ(ctl({"stop"}), 0);
    }
    {
        SCOPED_TRACE("started again while the application ran");
        auto script = runWithMac(R"(
          "$MACSIM" ctl --root "$ROOT" stop > /dev/null
          "$MACSIM" ctl --root "$ROOT" start --manual-time > /dev/null
          echo restarted)");
        const auto lines = linesUntilEnd(*script);
        EXPECT_EQ(exitCode(script->wait(60s)), 0) << joined(lines);
        ASSERT_TRUE(has(lines, "restarted")) << joined(lines);
        daemonPid();
        EXPECT_TRUE(running()) << joined(lines);
    }
}

// Without a display, `make run` runs the Mac in the foreground: a closing terminal stops it as
// cleanly as `ctl stop` does, its sockets, clock and process id file taken away.
TEST_F(MacLifetimeTest, AMacInTheForegroundStopsWithItsTerminal) {
    Subprocess mac({macsimProgram().string(), "ctl", "--root", root.string(), "start",
                    "--foreground", "--manual-time"});
    std::optional<std::string> line;
    do {
        line = mac.readLine(60s);
    } while (line && line->find("running at") == std::string::npos);
    ASSERT_TRUE(line);
    ASSERT_TRUE(running());
    daemonPid();
    mac.signal(SIGHUP);
    while (mac.readLine(60s)) {
    }
    EXPECT_EQ(exitCode(mac.wait(60s)), 0);
    EXPECT_FALSE(running());
    EXPECT_FALSE(fs::exists(root / ".macsim" / "daemon.pid"));
    EXPECT_FALSE(fs::exists(root / "var" / "run" / "macsim.clock"));
}

}  // namespace
}  // namespace tw
