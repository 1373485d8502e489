/*
 * Runs a simulated Mac in a temporary directory and checks how launchd loads, starts, restarts and
 * removes a signed daemon, and how codesign describes code. Tests that need the daemon write its
 * program and plist first, have launchctl or a restart of the Mac load them, and then call the
 * service over a connection. Commands run as child processes whose output and exit status are
 * compared, while the client connection lives in the test process. The children find the Mac
 * through an environment variable, this process through setMacRoot(), which SetUp sets and
 * TearDown clears.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/security/Certificate.hpp"
#include "platform/security/CodeSignature.hpp"
#include "platform/xpc/Connection.hpp"
#include "shared/HelperConstants.hpp"
#include "shared/HelperProtocol.hpp"
#include "support/Subprocess.hpp"

namespace tw::macsim {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace xpc = platform::xpc;
namespace security = platform::security;
using tw::testing::Subprocess;

// One string serves as the launchd label, the Mach service name and the signing identifier. The
// plist text and the signing requirement below spell it out again, so a change has to reach them
// too.
constexpr const char* kLabel = "app.tidewarden.helper";
constexpr const char* kPlist = "/Library/LaunchDaemons/app.tidewarden.helper.plist";
// This goes into the daemon's certificate and into the requirement the client sets, and the two
// have to agree for a call to succeed.
const std::string kTeam = "TWDEV00001";

// The status is -1 unless the shell exited normally within the time allowed.
struct Outcome {
    int status = -1;
    std::string output;  // standard output and error together
};

// The whole system as a person would run it: the macsim program, the Mac's own launchctl and
// codesign, a signed daemon and a client of its service.
class LaunchdIntegrationTest : public ::testing::Test {
  protected:
    fs::path root;

    // The Mac is initialised before it is started, and the root is set last, once there is a
    // running Mac for macPath() and the trust anchor to refer to.
    void SetUp() override {
        platform::log::setConsoleEnabled(false);
        char pattern[] = "/tmp/tw-launchd-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        ::chmod(root.c_str(), 0755);
        ASSERT_EQ(macsim({"ctl", "--root", root.string(), "init"}).status, 0);
        auto started = macsim({"ctl", "--root", root.string(), "start"});
        ASSERT_EQ(started.status, 0) << started.output;
        platform::setMacRoot(root);
    }

    // The Mac is stopped while its directory still exists, and the root is cleared so that later
    // tests in this process do not resolve paths into a deleted one.
    void TearDown() override {
        macsim({"ctl", "--root", root.string(), "stop"});
        platform::setMacRoot(std::nullopt);
        fs::remove_all(root);
        platform::log::setConsoleEnabled(true);
    }

    std::map<std::string, std::string> environment() const {
        // Keep launchd's restart throttle short so that a crash test takes a moment.
        return {{"TIDEWARDEN_LAUNCHD_THROTTLE", "0.2"}, {"TIDEWARDEN_MAC_ROOT", root.string()}};
    }

    Outcome run(std::vector<std::string> argv) {
        // Through the shell, so that standard error is read with standard output.
        std::string command;
        for (const auto& a : argv) {
            std::string quoted = "'";
            // Within single quotes the shell takes every character literally except the quote
            // itself, so that one closes the string, adds an escaped quote and opens it again:
            // it's becomes 'it'\''s'.
            for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            command += quoted + "' ";
        }
        // The command already ends in a space, so the redirection stands as a word of its own. It
        // applies to the one program the shell runs here.
        Subprocess p({"/bin/sh", "-c", command + "2>&1"}, environment());
        Outcome r;
        while (auto line = p.readLine(30s)) r.output += *line + "\n";
        auto status = p.wait(30s);
        r.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        return r;
    }

    Outcome macsim(std::vector<std::string> args) {
        const char* dir = std::getenv("TW_BINARY_DIR");
        fs::path binary =
            fs::path(dir != nullptr && *dir != '\0' ? dir : TW_BINARY_DIR) / "macsim" / "macsim";
        args.insert(args.begin(), binary.string());
        return run(args);
    }

    // A Mac tool, as the install script calls it.
    Outcome tool(const std::string& macPath, std::vector<std::string> args) {
        // Only the program's own path is translated to this machine. The arguments stay paths on
        // the Mac, which the tool has to resolve itself.
        args.insert(args.begin(), platform::macPath(macPath).string());
        return run(args);
    }

    // Puts the program and its plist on the Mac's disk but loads nothing: a bootstrap or a start
    // of the Mac has to follow. The flag sets both RunAtLoad and KeepAlive, so with false the job
    // is neither started on loading nor kept running.
    void installDaemon(bool runAtLoad) {
        // The developer certified by this Mac's anchor signs the daemon (a test program that
        // serves the helper's protocol).
        auto identity = security::SigningIdentity::create(security::TrustAnchor::loadFromMac(),
                                                          kTeam, "Developer");
        auto program = platform::macPath(shared::HelperConstants::helperPath);
        fs::copy_file(tw::testing::testProgram("tw_test_peer"), program,
                      fs::copy_options::overwrite_existing);
        // Signing rewrites the file, so it comes after the copy and before the mode drops to 0544,
        // which takes away the owner's write permission. The identifier is the one
        // helperConnection() demands.
        security::signFile(program, kLabel, &identity);
        ::chmod(program.c_str(), 0544);
        std::ofstream(platform::macPath(kPlist))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n"
               "    <key>Label</key>\n    <string>app.tidewarden.helper</string>\n"
               "    <key>ProgramArguments</key>\n    <array>\n"
               "        <string>/Library/PrivilegedHelperTools/app.tidewarden.helper</string>\n"
               "        <string>helper-server</string><string>--service</string>"
               "<string>app.tidewarden.helper</string>\n    </array>\n"
               "    <key>MachServices</key>\n    <dict>\n        <key>app.tidewarden.helper</key>\n"
               "        <true/>\n    </dict>\n"
               "    <key>RunAtLoad</key>\n    <"
            << (runAtLoad ? "true" : "false") << "/>\n    <key>KeepAlive</key>\n    <"
            << (runAtLoad ? "true" : "false")
            << "/>\n    <key>StandardErrorPath</key>\n    "
               "<string>/Library/Logs/TidewardenHelper.log</string>\n"
               "    <key>AssociatedBundleIdentifiers</key>\n    <array>\n"
               "        <string>app.tidewarden.macos</string>\n    </array>\n"
               "</dict>\n</plist>\n";
        ::chmod(platform::macPath(kPlist).c_str(), 0644);
    }

    // A log that does not exist yet reads as an empty string, so callers can poll before the
    // daemon has written anything.
    std::string helperLog() {
        std::ifstream in(platform::macPath("/Library/Logs/TidewardenHelper.log"));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The daemon writes its line only after its listener is up, so it may answer a call before
    // the line is in the log: look again until it is there or the deadline has passed.
    bool helperLogEventuallyHas(const std::string& line) {
        // A steady clock keeps the limit at 30 seconds even if the system time is changed. The log
        // is searched before the deadline is looked at, so a line already there is always found.
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (helperLog().find(line) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // The result is empty both when the job is not loaded and when it is loaded without a running
    // process, because then no pid line is printed. A line of a tab and "pid = 4321" gives 4321.
    std::optional<pid_t> printedPid() {
        auto printed = tool("/bin/launchctl", {"print", std::string("system/") + kLabel});
        std::smatch m;
        if (printed.status != 0 ||
            !std::regex_search(printed.output, m, std::regex("\tpid = ([0-9]+)\n"))) {
            return std::nullopt;
        }
        return static_cast<pid_t>(std::stol(m[1]));
    }

    // The helper's version through a privileged connection that demands the helper's signature.
    std::string askVersion(const std::shared_ptr<xpc::Connection>& connection) {
        // The reply and the error handler may run on another thread, so both store their text
        // under this mutex and wake the waiting caller. An error is returned with the prefix
        // "error: ", which tells it apart from a version.
        std::mutex m;
        std::condition_variable cv;
        std::optional<std::string> answer;
        auto proxy = std::dynamic_pointer_cast<shared::TidewardenHelperProtocol>(
            connection->remoteObjectProxyWithErrorHandler([&](const xpc::ConnectionError& e) {
                std::lock_guard lock(m);
                answer = std::string("error: ") + e.what();
                cv.notify_all();
            }));
        proxy->versionWithReply([&](std::string v) {
            std::lock_guard lock(m);
            answer = v;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        // The predicate is checked before sleeping, so an answer that came before this line is not
        // missed, and a spurious wake-up does not end the wait. After 30 seconds without one the
        // caller gets "no answer".
        cv.wait_for(lock, 30s, [&] { return answer.has_value(); });
        return answer.value_or("no answer");
    }

    // The interface and the signing requirement are set before resume(), so no message passes on a
    // connection that lacks them. The caller invalidates the connection when done.
    std::shared_ptr<xpc::Connection> helperConnection() {
        auto c = xpc::Connection::create(kLabel, xpc::options::privileged);
        c->setRemoteObjectInterface(shared::TidewardenHelperProtocol::xpcInterface());
        c->setCodeSigningRequirement(
            "identifier \"app.tidewarden.helper\" and anchor apple generic and "
            "certificate leaf[subject.OU] = \"" +
            kTeam + "\"");
        c->resume();
        return c;
    }
};

TEST_F(LaunchdIntegrationTest, BootstrapConnectRestartAndBootout) {
    installDaemon(true);
    // Before the bootstrap the label is unknown, although the program and plist are already on the
    // disk: files alone do not load a job.
    auto missing = tool("/bin/launchctl", {"print", "system/app.tidewarden.helper"});
    EXPECT_EQ(missing.status, 113);
    EXPECT_EQ(missing.output,
              "Could not find service \"app.tidewarden.helper\" in domain for system\n");

    auto loaded = tool("/bin/launchctl", {"bootstrap", "system", kPlist});
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    // Loading the same job twice is refused with a status of its own, and the first one stays
    // loaded, as the calls below show.
    auto again = tool("/bin/launchctl", {"bootstrap", "system", kPlist});
    EXPECT_EQ(again.status, 17) << again.output;

    auto connection = helperConnection();
    EXPECT_EQ(askVersion(connection), "1.3.5");
    auto first = printedPid();
    ASSERT_TRUE(first.has_value());
    // Its standard error goes to the job's log; the line has to be there before it is killed.
    const auto served = [](pid_t pid) {
        return "helper-server " + std::to_string(pid) + " serves";
    };
    EXPECT_TRUE(helperLogEventuallyHas(served(*first))) << helperLog();

    // Killed, the daemon is started again; the same connection reaches the new one.
    ASSERT_EQ(::kill(*first, SIGKILL), 0);
    std::string answer = askVersion(connection);
    if (answer != "1.3.5")
        answer = askVersion(connection);  // the first call may meet the dying one
    EXPECT_EQ(answer, "1.3.5");
    auto second = printedPid();
    ASSERT_TRUE(second.has_value());
    // A different id proves that a new process answered and not the one that was killed.
    EXPECT_NE(*second, *first);
    EXPECT_TRUE(helperLogEventuallyHas(served(*second))) << helperLog();

    auto signature =
        tool("/usr/bin/codesign", {"-dvvv", std::string(shared::HelperConstants::helperPath)});
    EXPECT_EQ(signature.status, 0);
    EXPECT_NE(signature.output.find("Identifier=app.tidewarden.helper\n"), std::string::npos)
        << signature.output;
    EXPECT_NE(signature.output.find("TeamIdentifier=" + kTeam + "\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(signature.output, std::regex("\nCDHash=[0-9a-f]{40}\n")));
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the output begins with the Executable line, and that it names the path on the Mac.
    EXPECT_EQ(signature.output.rfind(
                  "Executable=" + std::string(shared::HelperConstants::helperPath) + "\n", 0),
              0u)
        << signature.output;

    auto removed = tool("/bin/launchctl", {"bootout", "system/app.tidewarden.helper"});
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_EQ(tool("/bin/launchctl", {"print", "system/app.tidewarden.helper"}).status, 113);
    EXPECT_EQ(tool("/bin/launchctl", {"bootout", "system/app.tidewarden.helper"}).status, 113);
    // Signal 0 is never delivered; the call only checks that the process exists. A result other
    // than 0 here means that bootout ended the daemon as well as unloading it.
    EXPECT_NE(::kill(*second, 0), 0);
    auto fresh = helperConnection();
    // The prefix is required so that a call that merely timed out, which gives "no answer", does
    // not pass as a refusal.
    EXPECT_EQ(askVersion(fresh).rfind("error: ", 0), 0u);
    connection->invalidate();
    fresh->invalidate();

    // Each run appended its standard error to the job's log; nothing of the first run was lost.
    const auto text = helperLog();
    EXPECT_NE(text.find(served(*first)), std::string::npos) << text;
    EXPECT_NE(text.find(served(*second)), std::string::npos) << text;
}

TEST_F(LaunchdIntegrationTest, AClientStartsADaemonThatIsNotRunning) {
    installDaemon(false);
    ASSERT_EQ(tool("/bin/launchctl", {"bootstrap", "system", kPlist}).status, 0);
    // The job is loaded at this point but has no process, so the id that appears after the call
    // must come from a start caused by the client.
    EXPECT_FALSE(printedPid().has_value());
    auto connection = helperConnection();
    EXPECT_EQ(askVersion(connection), "1.3.5");
    EXPECT_TRUE(printedPid().has_value());
    connection->invalidate();
}

TEST_F(LaunchdIntegrationTest, ADaemonOnTheDiskIsLoadedWhenTheMacStarts) {
    installDaemon(true);
    // A list nested 50,000 deep, sorted before the helper's, is passed over, not the Mac's end.
    std::string deep;
    // All the opening tags come before the closing ones, which makes one chain 50,000 deep. A
    // reader that recursed once per level could run out of stack on it.
    for (int i = 0; i < 50000; ++i) deep += "<array>";
    for (int i = 0; i < 50000; ++i) deep += "</array>";
    std::ofstream(platform::macPath("/Library/LaunchDaemons/a.deep.plist"))
        << "<plist>" << deep << "</plist>\n";
    ::chmod(platform::macPath("/Library/LaunchDaemons/a.deep.plist").c_str(), 0644);
    // No bootstrap is called in this test, so the daemon can be reached only if the start reads
    // the plists left on the disk.
    ASSERT_EQ(macsim({"ctl", "--root", root.string(), "stop"}).status, 0);
    ASSERT_EQ(macsim({"ctl", "--root", root.string(), "start"}).status, 0);
    auto connection = helperConnection();
    EXPECT_EQ(askVersion(connection), "1.3.5");
    connection->invalidate();
}

TEST_F(LaunchdIntegrationTest, LaunchctlRefusesWhatItCannotDo) {
    // A plist that is missing gives 5, while a domain or subcommand that this launchctl does not
    // take gives 64. These differ from the 113 for a service that is not loaded.
    EXPECT_EQ(
        tool("/bin/launchctl", {"bootstrap", "system", "/Library/LaunchDaemons/none.plist"}).status,
        5);
    EXPECT_EQ(tool("/bin/launchctl", {"print", "gui/501/app.tidewarden.helper"}).status, 64);
    EXPECT_EQ(tool("/bin/launchctl", {"kickstart", "system/app.tidewarden.helper"}).status, 64);
    auto unsignedFile = tool("/usr/bin/codesign", {"-dvvv", "/usr/bin/codesign"});
    EXPECT_EQ(unsignedFile.status, 1);
    EXPECT_NE(unsignedFile.output.find("code object is not signed at all"), std::string::npos);
}

// codesign runs in the daemon for any user of the Mac: it looks at the Mac's disk only, and
// speaks of the Mac's paths, never of this machine's.
TEST_F(LaunchdIntegrationTest, CodesignSeesAndShowsOnlyTheMacsDisk) {
    struct Case {
        std::string path;
        std::string output;
    };
    // The cases are a directory, a file that a Unix machine normally has but this Mac lacks, and a
    // relative path. If /etc/passwd were looked up on the host, the second message would be
    // different.
    const std::vector<Case> cases = {
        {"/", "/: Couldn't read the code at /: it is not a regular file\n"},
        {"/etc/passwd",
         "/etc/passwd: Couldn't read the code at /etc/passwd: No such file or directory\n"},
        {"usr/bin/codesign", "usr/bin/codesign: give the code's absolute path on the Mac\n"},
    };
    for (const auto& c : cases) {
        auto shown = tool("/usr/bin/codesign", {"-dvvv", c.path});
        EXPECT_EQ(shown.status, 1) << c.path;
        EXPECT_EQ(shown.output, c.output) << c.path;
        // The root is the temporary directory on this machine, so finding it in the output would
        // mean that a real path had slipped into a message.
        EXPECT_EQ(shown.output.find(root.string()), std::string::npos) << shown.output;
    }
}

}  // namespace
}  // namespace tw::macsim
