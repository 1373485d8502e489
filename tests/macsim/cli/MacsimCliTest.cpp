/*
 * Drives the macsim command line in two ways and judges it by exit status and printed text.
 * runInProcess calls run() with string streams, which keeps out and err apart and suits argument
 * checks, init and profiles. runExecutable starts the built program through a shell and captures
 * its standard output, for the demo. The statuses tell the stages apart: 2 when the arguments are
 * refused, 1 when they are accepted but the Mac is not running, 0 on success.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "macsim/cli/Cli.hpp"
#include "macsim/cli/MachineFile.hpp"
#include "macsim/profiles/MacProfile.hpp"

namespace tw::macsim::cli {
namespace {

// What one run left behind. A status of -1 means that the command could not be started or did not
// exit normally; err stays empty for runExecutable, whose pipe carries standard output only.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// The arguments are views, so the strings behind them must live until run returns; temporaries
// written in the call do, as they last to the end of the full expression.
Outcome runInProcess(std::vector<std::string_view> args) {
    std::ostringstream out, err;
    const int status = run(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(MacsimCliTest, UsageErrorsExitWithTwoAndSayWhy) {
    struct Case {
        std::vector<std::string_view> args;
        std::string message;
    };
    // The folder /nonexistent shows when an argument is checked: had the command gone as far as
    // looking for the Mac, the status would be 1 and not 2. For "+-5" the plus sign may be dropped
    // before the number is read, but what follows must not bring a second sign. Messages are
    // matched as parts of the error text, so more may follow them.
    const Case cases[] = {
        {{}, "Usage: macsim <command>"},
        {{"serve-forever"}, "Unknown command \"serve-forever\""},
        {{"demo", "--profile", "powerbook"},
         "Unknown profile \"powerbook\". Known profiles:\n"
         "  apple-silicon\n"},
        {{"demo", "--profile"}, "--profile needs a profile name"},
        {{"demo", "--speed", "2"}, "Unknown option: --speed"},
        {{"profiles", "all"}, "profiles takes no arguments"},
        {{"ctl", "--root", "/nonexistent", "condition", "x\xff"},
         "macsim ctl: The condition must be UTF-8 text"},
        {{"ctl", "--root", "/nonexistent", "screen", "asleep"},
         "macsim ctl: screen takes locked or unlocked"},
        // Options after the command are the command's: one it does not know is refused by name,
        // never taken as wanting a value nor skipped.
        {{"ctl", "--root", "/nonexistent", "status", "--bogus"},
         "macsim ctl: status has no option --bogus"},
        {{"ctl", "stop", "--force"}, "macsim ctl: stop has no option --force"},
        {{"ctl", "init", "--root", "/nonexistent", "--json"},
         "macsim ctl: init has no option --json"},
        {{"ctl", "--root", "/nonexistent", "fault", "smc", "CHTE", "--exit", "1"},
         "macsim ctl: fault smc has no option --exit"},
        {{"ctl", "status", "--root"}, "macsim ctl: --root needs a value"},
        {{"ctl", "--root"}, "macsim ctl: --root needs a value"},
        {{"ctl", "--json", "status"}, "macsim ctl: Unknown option --json"},
        {{"ctl", "--root", "/a", "status", "--root", "/b"}, "macsim ctl: --root is given twice"},
        {{"ctl", "wake", "--now"}, "macsim ctl: Unknown command wake"},
        // A word beyond what the command takes is refused too, never dropped.
        {{"ctl", "stop", "now"}, "macsim ctl: stop does not take \"now\""},
        {{"ctl", "--root", "/nonexistent", "level", "50", "60"},
         "macsim ctl: level does not take \"60\""},
        {{"ctl", "--root", "/nonexistent", "fault", "smc", "CHTE", "CH0B"},
         "macsim ctl: fault does not take \"CH0B\""},
        {{"ctl", "--root", "/nonexistent", "date", "+"},
         "macsim ctl: The time must be a number, not \"+\""},
        {{"ctl", "--root", "/nonexistent", "date", "+-5"},
         "macsim ctl: The time must be a number, not \"+-5\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome outcome = runInProcess(c.args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        // Refusals go to err alone; a script that reads out must not take one for a result.
        EXPECT_TRUE(outcome.out.empty());
    }
}

// A date moved forward may carry its sign, as one moved back does: the request gets as far as the
// Mac, which is not running here.
TEST(MacsimCliTest, ADateMovedForwardMayCarryItsSign) {
    for (std::string_view seconds : {"+86400", "86400", "-86400", "+0.5"}) {
        SCOPED_TRACE(std::string(seconds));
        const Outcome outcome = runInProcess({"ctl", "--root", "/nonexistent", "date", seconds});
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        EXPECT_NE(outcome.err.find("is not running"), std::string::npos) << outcome.err;
    }
}

// A temporary folder of this test's own, removed at the end.
struct TemporaryFolder {
    std::filesystem::path path;
    TemporaryFolder() {
        // mkdtemp replaces the X's in place, so it needs a writable buffer and not a literal. The
        // pointer it returns is to that same buffer, and path copies the text before name goes.
        std::string name = (std::filesystem::temp_directory_path() / "macsim-cli-XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path); }
};

TEST(MacsimCliTest, RootAfterTheCommandIsTheOneUsed) {
    TemporaryFolder folder;
    const auto root = folder.path / "mac";
    const auto password = folder.path / "password";
    // The stream is a temporary that closes at the end of the statement, so the password is on
    // disk before init reads it.
    std::ofstream(password) << "a password of the test's own\n";
    const Outcome init = runInProcess(
        {"ctl", "init", "--root", root.string(), "--admin-password-file", password.string()});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_NE(init.out.find("laid out at " + root.string()), std::string::npos) << init.out;
    EXPECT_TRUE(std::filesystem::exists(machineFilePath(root)));
    // The other commands take it there too: this Mac is not running, and the sentence names it.
    const Outcome status = runInProcess({"ctl", "status", "--root", root.string(), "--json"});
    EXPECT_EQ(status.status, 1);
    EXPECT_NE(status.err.find("The simulated Mac at " + root.string() + " is not running"),
              std::string::npos)
        << status.err;
}

TEST(MacsimCliTest, ProfilesListsEveryBuiltInProfileWithItsModel) {
    const Outcome outcome = runInProcess({"profiles"});
    EXPECT_EQ(outcome.status, 0);
    // A profile added to builtinProfiles is covered without a change here.
    for (const MacProfile& profile : builtinProfiles()) {
        EXPECT_NE(outcome.out.find(profile.name), std::string::npos) << profile.name;
        EXPECT_NE(outcome.out.find("(" + profile.model + ")"), std::string::npos);
    }
    EXPECT_EQ(runInProcess({"--help"}).status, 0);
}

// The demo runs in its own process, as `make run` does, so the chip it detects is the
// profile's and every value decodes in that Mac's byte order.
Outcome runExecutable(const std::string& arguments) {
    // Quotes keep a build path with spaces as one word; the arguments stay unquoted so that the
    // shell splits them.
    const std::string command = "'" + std::string(TW_BINARY_DIR) + "/macsim/macsim' " + arguments;
    Outcome outcome{-1, {}, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return outcome;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) outcome.out.append(buffer, n);
    // pclose closes the reading end before it waits, so the output has to be read to its end
    // first, or the program could die writing to a closed pipe. Its result is a wait status, not
    // an exit code: a normal exit with 2 becomes 2 through WEXITSTATUS, and an end by a signal
    // becomes -1.
    const int status = ::pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(MacsimDemoTest, EachProfileShowsItsBackendTelemetryAndASwitchThatChanges) {
    struct Case {
        std::string_view profile;
        std::vector<std::string> lines;
    };
    namespace p = profiles;
    // The telemetry lines hold raw bytes next to the decoded value, which pins the byte order. On
    // Apple silicon 6A 31 is read low byte first, 0x316A = 12650; on Intel 30 DE is read high byte
    // first, 0x30DE = 12510, and sp78 1F 40 is 0x1F40 / 256 = 8000 / 256 = 31.25.
    const Case cases[] = {
        {p::appleSilicon,
         {"Chip: appleSilicon", "Charge backend: modern", "inhibit charging: CHTE 01 00 00 00",
          "TB0T  flt   00 00 F4 41   30.5", "B0AV  ui16  6A 31         12650",
          "MagSafe light: present (system)", "charging inhibited: no -> yes",
          "charging inhibited: yes -> no", "adapter disabled: no -> yes"}},
        {p::appleSiliconLegacy,
         {"Charge backend: legacy", "inhibit charging: CH0B 02, then CH0C 02",
          "disable adapter:  CH0I 01", "charging inhibited: no -> yes"}},
        {p::macOSLimit,
         {"Charge backend: macOSLimit", "inhibit charging: (not available)",
          "CHTE  ui32  empty (size 0)", "charging is limited through macOS's own charge limit"}},
        {p::intel,
         {"Chip: intel (hw.optional.arm64 absent)", "Charge backend: intel",
          "TB0T  sp78  1F 40         31.25", "B0AV  ui16  30 DE         12510",
          "pauses with the firmware limit: no", "charging inhibited: no -> yes"}},
        {p::intelFirmwareLimit,
         {"Chip: intel (hw.optional.arm64 = 0)", "pauses with the firmware limit: yes",
          "firmware limit: 100 -> 80", "firmware limit: 80 -> 100", "adapter switch: no"}},
        {p::noLight, {"Charge backend: modern", "MagSafe light: absent", "ACLC  absent"}},
        {p::unsupported,
         {"Charge backend: unsupported", "This Mac offers no way to pause charging."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        const Outcome outcome = runExecutable("demo --profile " + std::string(c.profile));
        EXPECT_EQ(outcome.status, 0) << outcome.out;
        // The spacing inside a line must match exactly, but the order of the lines is not checked.
        for (const auto& line : c.lines) {
            EXPECT_NE(outcome.out.find(line), std::string::npos) << line << "\n" << outcome.out;
        }
    }
}

}  // namespace
}  // namespace tw::macsim::cli
