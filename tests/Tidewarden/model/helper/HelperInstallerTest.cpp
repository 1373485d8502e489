#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Tidewarden/model/helper/HelperInstaller.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/testing/ManualExecutor.hpp"

namespace tw::model {
namespace {

namespace fs = std::filesystem;
namespace async = platform::async;
namespace applescript = platform::applescript;

// Records the sources it is asked to run and answers with a scripted outcome.
class ScriptedRunner : public applescript::ScriptRunner {
  public:
    std::vector<std::string> sources;
    // Given back for each run until a test changes it; nullopt stands for a script that ended
    // without error.
    std::optional<applescript::ScriptError> answer;

    async::Task<std::optional<applescript::ScriptError>> run(std::string source) override {
        sources.push_back(source);
        co_return answer;
    }
};

// Runs a task to its end and returns the text of its exception, or nullopt if there was none; a
// result value is dropped. It jumps from timer to timer in virtual time and does not wait for
// other threads, so it suits only tasks that need no reply from a connection.
template <class T>
std::optional<std::string> errorOf(async::ManualExecutor& executor, async::Task<T> task) {
    std::optional<std::string> error;
    bool done = false;
    // The wrapper writes to `error` and `done` by reference, so the task has to be finished before
    // errorOf() returns.
    auto wrapper = [](async::Task<T> t, std::optional<std::string>& e,
                      bool& d) -> async::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception& x) {
            e = x.what();
        }
        d = true;
    };
    async::spawn(executor, wrapper(std::move(task), error, done));
    executor.runReady();
    while (!done && executor.advanceToNext()) {
    }
    EXPECT_TRUE(done);
    return error;
}

TEST(HelperInstallerTexts, TheInstallScriptLineByLine) {
    const std::string script = HelperInstaller::installScript(
        "/Applications/Tide'warden.app/Contents/Library/LaunchServices/app.tidewarden.helper",
        "/Applications/Tide'warden.app");
    std::istringstream lines(script);
    std::vector<std::string> l;
    for (std::string line; std::getline(lines, line);) l.push_back(line);
    ASSERT_GT(l.size(), 50u);
    EXPECT_EQ(l[0], "set -e");
    // Under `set -e` a failing command ends the script, and bootout fails when the service is not
    // loaded, as on a first install; `|| true` lets the script go on.
    EXPECT_EQ(l[1], "/bin/launchctl bootout system/app.tidewarden.helper 2>/dev/null || true");
    EXPECT_EQ(
        l[2],
        "/bin/mkdir -p /Library/PrivilegedHelperTools '/Library/Application Support/Tidewarden'");
    // The old helper is removed first, so cp creates a new file instead of writing into the
    // existing one.
    EXPECT_EQ(l[3], "/bin/rm -f /Library/PrivilegedHelperTools/app.tidewarden.helper");
    // A single-quoted shell word cannot hold an apostrophe, so the quote is closed, an escaped
    // apostrophe written and the quote opened again: Tide'warden becomes Tide'\''warden.
    EXPECT_EQ(
        l[4],
        "/bin/cp "
        "'/Applications/Tide'\\''warden.app/Contents/Library/LaunchServices/app.tidewarden.helper' "
        "/Library/PrivilegedHelperTools/app.tidewarden.helper");
    EXPECT_EQ(l[5], "/usr/bin/xattr -c /Library/PrivilegedHelperTools/app.tidewarden.helper");
    EXPECT_EQ(l[6],
              "/usr/sbin/chown root:wheel /Library/PrivilegedHelperTools/app.tidewarden.helper");
    EXPECT_EQ(l[7], "/bin/chmod 544 /Library/PrivilegedHelperTools/app.tidewarden.helper");
    EXPECT_EQ(l[8], "REQ='identifier \"app.tidewarden.macos\"'");
    // codesign writes its description to standard error, hence 2>&1 before the pipe. awk deletes
    // up to the first equals sign, so TeamIdentifier=ABCDE12345 leaves ABCDE12345.
    EXPECT_EQ(
        l[9],
        "TEAM=$(/usr/bin/codesign -dvvv '/Applications/Tide'\\''warden.app' 2>&1 | /usr/bin/awk "
        "'/^TeamIdentifier=/ { sub(/^[^=]*=/, \"\"); print; exit }')");
    // The quotes around PLIST keep the shell from expanding anything in the here-document, so the
    // text reaches the file unchanged.
    auto cat = std::find(l.begin(), l.end(),
                         "/bin/cat > /Library/LaunchDaemons/app.tidewarden.helper.plist <<'PLIST'");
    ASSERT_NE(cat, l.end());
    auto end = std::find(cat, l.end(), "PLIST");
    ASSERT_NE(end, l.end());
    std::string plist;
    // getline dropped the line ends, so they are put back. The property list must therefore end
    // with a newline, without which PLIST would not stand on a line of its own.
    for (auto it = cat + 1; it != end; ++it) plist += *it + "\n";
    EXPECT_EQ(plist, HelperInstaller::launchDaemonPlist());
    std::vector<std::string> tail(end + 1, l.end());
    // A bootstrap that fails before && does not trip `set -e`, so up to five attempts are made, a
    // second apart. The loop ends without an error even if all of them fail; the print command in
    // the last line gives the script its status and fails when the service is not loaded.
    EXPECT_EQ(tail,
              (std::vector<std::string>{
                  "/usr/sbin/chown root:wheel /Library/LaunchDaemons/app.tidewarden.helper.plist",
                  "/bin/chmod 644 /Library/LaunchDaemons/app.tidewarden.helper.plist",
                  "for attempt in 1 2 3 4 5; do",
                  "  /bin/launchctl bootstrap system "
                  "/Library/LaunchDaemons/app.tidewarden.helper.plist && break",
                  "  /bin/sleep 1",
                  "done",
                  "/bin/launchctl print system/app.tidewarden.helper >/dev/null",
              }));
}

// The marker lies in the folder that the last line deletes anyway; it has a line of its own so
// that it is gone before bootout stops the helper. Without `set -e`, a step that fails does not
// keep the later ones from running.
TEST(HelperInstallerTexts, TheUninstallScriptRemovesTheMarkerFirst) {
    EXPECT_EQ(HelperInstaller::uninstallScript(),
              "/bin/rm -f '/Library/Application Support/Tidewarden/keep-limit-on-disconnect'\n"
              "/bin/launchctl bootout system/app.tidewarden.helper 2>/dev/null || true\n"
              "/bin/rm -f /Library/LaunchDaemons/app.tidewarden.helper.plist "
              "/Library/PrivilegedHelperTools/app.tidewarden.helper\n"
              "/bin/rm -rf '/Library/Application Support/Tidewarden'\n");
}

TEST(HelperInstallerTexts, ThePropertyListReadsBackAsTheLaunchDaemon) {
    auto root = platform::plist::parseXml(HelperInstaller::launchDaemonPlist());
    const auto* dict = root.dict();
    ASSERT_NE(dict, nullptr);
    std::vector<std::string> keys;
    // Keys are collected in the order the parser gives them, so the comparison covers their order
    // too: sorted, AssociatedBundleIdentifiers would come first.
    for (const auto& [key, value] : *dict) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Label", "Program", "MachServices", "RunAtLoad",
                                              "KeepAlive", "StandardErrorPath",
                                              "AssociatedBundleIdentifiers"}));
    EXPECT_EQ(*platform::plist::find(*dict, "Program")->string(),
              "/Library/PrivilegedHelperTools/app.tidewarden.helper");
    EXPECT_TRUE(HelperInstaller::launchDaemonPlist().starts_with(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
    EXPECT_NE(
        HelperInstaller::launchDaemonPlist().find("\n    <key>KeepAlive</key>\n    <true/>\n"),
        std::string::npos);
}

// Runs the script's requirement lines with a stand-in codesign that prints `display` for each
// architecture; answers what they leave in REQ (or the exit status and standard error).
std::string requirementFor(const std::string& codesignScript) {
    const fs::path root = fs::temp_directory_path() / ("tw-req root-" + std::to_string(::getpid()));
    fs::create_directories(root / "usr" / "bin");
    {
        // As on the simulated Mac's disk: a link would be resolved inside the root.
        std::ofstream awk(root / "usr" / "bin" / "awk");
        awk << "#!/bin/sh\nexec /usr/bin/awk \"$@\"\n";
    }
    fs::permissions(root / "usr" / "bin" / "awk", fs::perms::owner_all);
    {
        std::ofstream tool(root / "usr" / "bin" / "codesign");
        tool << "#!/bin/sh\n" << codesignScript;
    }
    fs::permissions(root / "usr" / "bin" / "codesign", fs::perms::owner_all);
    // Host paths are written into the script while it is built, so the root is needed just for
    // that call. The space in its name puts their quoting to the test.
    platform::setMacRoot(root);
    std::string script = HelperInstaller::installScript("/Applications/T.app/helper",
                                                        "/Applications/T.app", ScriptPaths::host);
    platform::setMacRoot(std::nullopt);
    auto from = script.find("REQ=");
    // Cuts from REQ= through the first `fi` that stands alone on its line; + 4 takes in the four
    // characters of the search text. An indented `fi` does not match, so an inner block cannot end
    // the cut early. The commands that copy files and call launchctl stay out.
    auto to = script.find("\nfi\n", from) + 4;
    std::ofstream(root / "req.sh") << "set -e\n"
                                   << script.substr(from, to - from) << "printf '%s' \"$REQ\"\n";
    // Standard error joins the output and the exit status follows in brackets, so one string shows
    // both the requirement with [0] and a refusal with [1].
    std::string command = "/bin/sh '" + (root / "req.sh").string() + "' 2>&1; echo \" [$?]\"";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    fs::remove_all(root);
    return output;
}

TEST(HelperInstallerTexts, TheRequirementFollowsTheApplicationsSignature) {
    struct Case {
        std::string label;
        std::string codesign;
        std::string expected;
    };
    // When one architecture is asked for, $2 is --arch and $3 its name. A team leads to a
    // requirement on the certificate, "not set" to one on the code hashes. Two hashes are joined
    // with `or` inside brackets, because `and` binds tighter and the second hash would otherwise
    // count without the identifier. The third case prints a hash for arm64 alone, and just that
    // one is named.
    const std::vector<Case> cases = {
        {"developer",
         "echo Identifier=app.tidewarden.macos >&2; echo TeamIdentifier=ABCDE12345 >&2\n",
         "identifier \"app.tidewarden.macos\" and anchor apple generic and certificate "
         "leaf[subject.OU] = "
         "\"ABCDE12345\" [0]\n"},
        {"ad hoc, a hash per architecture",
         "case \"$2\" in --arch) echo CDHash=hash-$3 >&2;; esac; echo TeamIdentifier=not set >&2\n",
         "identifier \"app.tidewarden.macos\" and (cdhash H\"hash-arm64\" or cdhash "
         "H\"hash-x86_64\") [0]\n"},
        {"ad hoc, one architecture",
         "[ \"$3\" = arm64 ] && echo CDHash=aa11 >&2; echo TeamIdentifier=not set >&2\n",
         "identifier \"app.tidewarden.macos\" and (cdhash H\"aa11\") [0]\n"},
        {"unsigned", "echo \"$4: code object is not signed at all\" >&2; exit 1\n",
         "This copy of Tidewarden isn't signed, so its helper couldn't tell it from other "
         "programs. Install a "
         "signed copy.\n [1]\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(requirementFor(c.codesign), c.expected) << c.label;
}

TEST(HelperInstallerTexts, ToRunEveryPathWordIsTheHostPathOfTheMacPath) {
    const fs::path root = fs::temp_directory_path() / ("tw-mac root-" + std::to_string(::getpid()));
    platform::setMacRoot(root);
    const std::string r = root.string();
    // In host form the root goes in front of commands as well as files, and quotes enclose the
    // whole path: with the root /tmp/tw-mac root-7, /bin/rm becomes '/tmp/tw-mac root-7/bin/rm'.
    // The service label is no path, and /dev/null stays the host's own.
    auto script = HelperInstaller::uninstallScript(ScriptPaths::host);
    platform::setMacRoot(std::nullopt);
    EXPECT_EQ(script,
              "'" + r + "/bin/rm' -f '" + r +
                  "/Library/Application Support/Tidewarden/keep-limit-on-disconnect'\n'" + r +
                  "/bin/launchctl' bootout system/app.tidewarden.helper 2>/dev/null || true\n'" +
                  r + "/bin/rm' -f '" + r +
                  "/Library/LaunchDaemons/app.tidewarden.helper.plist' '" + r +
                  "/Library/PrivilegedHelperTools/app.tidewarden.helper'\n'" + r +
                  "/bin/rm' -rf '" + r + "/Library/Application Support/Tidewarden'\n");
}

TEST(HelperInstallerTexts, QuotesAndBackslashesSurviveTheEscapingBothWays) {
    const std::string script = "printf '%s\\n' \"a \\\"b\\\" \\\\ c\"";
    const std::string prompt = "Say \"yes\" \\ no";
    const std::string source = HelperInstaller::appleScriptSource(script, prompt);
    EXPECT_EQ(
        source,
        "do shell script \"printf '%s\\\\n' \\\"a \\\\\\\"b\\\\\\\" \\\\\\\\ c\\\"\" with prompt "
        "\"Say \\\"yes\\\" \\\\ no\" with administrator privileges");
    auto parsed = applescript::parseAdministratorShellScript(source);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->script, script);
    EXPECT_EQ(parsed->prompt, prompt);
}

TEST(HelperInstallerTexts, OnlyTheExactAdministratorFormIsAccepted) {
    // What is wrong, in order: no administrator privileges, a space after the end, no prompt, the
    // escape \s, a string left open so that the quote before p closes it, words in front, and a
    // second string joined on.
    for (const char* source : {
             "do shell script \"ls\" with prompt \"p\"",
             "do shell script \"ls\" with prompt \"p\" with administrator privileges ",
             "do shell script \"ls\" with administrator privileges",
             "do shell script \"l\\s\" with prompt \"p\" with administrator privileges",
             "do shell script \"ls with prompt \"p\" with administrator privileges",
             "tell application \"Finder\" to do shell script \"ls\" with prompt \"p\" with "
             "administrator privileges",
             "do shell script \"ls\" & \"x\" with prompt \"p\" with administrator privileges",
         }) {
        EXPECT_FALSE(applescript::parseAdministratorShellScript(source)) << source;
    }
}

TEST(HelperInstallerPrivileged, ErrorsOfTheScriptFacilityBecomeInstallErrors) {
    async::ManualExecutor executor;
    HelperClient client(HelperEndpoint{"app.tidewarden.helper", ""});
    ScriptedRunner runner;
    HelperInstaller installer(client, runner, platform::Bundle("/nonexistent/Tidewarden.app"));
    struct Case {
        std::optional<applescript::ScriptError> answer;
        std::optional<std::string> error;
    };
    // -128 is AppleScript's number for a cancelled dialog and gets the installer's own sentence
    // instead of "User canceled.". The message of another error is passed on, and an empty one is
    // replaced so that the user does not see a blank error.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {applescript::ScriptError{-128, "User canceled."}, "Installation was cancelled."},
        {applescript::ScriptError{1, "mkdir: cannot create directory"},
         "mkdir: cannot create directory"},
        {applescript::ScriptError{1, ""}, "Unknown error"},
    };
    for (const auto& c : cases) {
        runner.answer = c.answer;
        EXPECT_EQ(errorOf(executor, installer.runPrivileged("echo \"hi\"", "Why \\ not")), c.error);
    }
    EXPECT_EQ(runner.sources.back(),
              "do shell script \"echo \\\"hi\\\"\" with prompt \"Why \\\\ not\" with administrator "
              "privileges");
}

class HelperInstallerBundleTest : public ::testing::Test {
  protected:
    fs::path root = fs::temp_directory_path() / ("tw-installer-" + std::to_string(::getpid()));
    fs::path app = root / "Applications" / "Tidewarden.app";
    async::ManualExecutor executor;
    HelperClient client{HelperEndpoint{"app.tidewarden.helper", ""}};
    ScriptedRunner runner;

    void SetUp() override {
        fs::create_directories(app / "Contents" / "MacOS");
        platform::setMacRoot(root);
    }
    void TearDown() override {
        // The root is reset before its folder goes, so later tests in this process do not work on
        // a deleted one.
        platform::setMacRoot(std::nullopt);
        fs::remove_all(root);
    }
};

TEST_F(HelperInstallerBundleTest, AMissingHelperOrAnUnsignedCopyIsRefusedBeforeAnyPrompt) {
    HelperInstaller installer(client, runner, platform::Bundle(app));
    EXPECT_EQ(installer.appHelperPath(),
              "/Applications/Tidewarden.app/Contents/Library/LaunchServices/app.tidewarden.helper");
    // The copy is unsigned at this point too, so the answer also shows that the helper file is
    // looked for before the signature.
    EXPECT_EQ(errorOf(executor, installer.install()), "The helper is missing from the app bundle.");

    fs::create_directories(app / "Contents" / "Library" / "LaunchServices");
    // With the helper in place and Info.plist naming the executable written below, the missing
    // signature is the next thing that stops the install.
    std::ofstream(app / "Contents" / "Library" / "LaunchServices" / "app.tidewarden.helper")
        << "#!/bin/sh\n";
    std::ofstream(app / "Contents" / "Info.plist")
        << "<plist "
           "version=\"1.0\"><dict><key>CFBundleExecutable</key><string>Tidewarden</string></dict></"
           "plist>";
    std::ofstream(app / "Contents" / "MacOS" / "Tidewarden") << "#!/bin/sh\n";
    EXPECT_EQ(
        errorOf(executor, installer.install()),
        "This copy of Tidewarden isn't signed, so its helper couldn't tell it from other programs. "
        "Install a signed copy.");
    EXPECT_TRUE(runner.sources.empty());
}

TEST_F(HelperInstallerBundleTest, AStoppedMacComesFirstThenAMissingHelper) {
    HelperInstaller installer(client, runner, platform::Bundle(app));
    auto checked = [&] {
        std::optional<HelperStatus> status;
        auto check = [](HelperInstaller& i, std::optional<HelperStatus>& s) -> async::Task<void> {
            s = co_await i.checkStatus();
        };
        async::spawn(executor, check(installer, status));
        executor.runReady();
        return status;
    };
    // No daemon: nothing on the Mac runs, whatever its disk holds; the helper is not asked.
    EXPECT_EQ(checked(), HelperStatus::macNotRunning(root.string()));
    EXPECT_EQ(client.cachedConnection(), nullptr);

    // A daemon that takes connections, on a disk without the helper.
    fs::create_directories(root / "var" / "run");
    // A bare listening socket is enough: the kernel completes connections up to the backlog
    // without an accept(), so the Mac looks as if it were running.
    const int daemon = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (root / "var" / "run" / "macsim.sock").string();
    // size() + 1 takes the closing zero byte along. The path must fit into sun_path, 108 bytes on
    // Linux, so the temporary folder needs a short name.
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(daemon, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(daemon, 4), 0);
    // The check now gets past the daemon, finds no helper on the disk and answers without opening
    // a connection.
    EXPECT_EQ(checked(), HelperStatus::notInstalled());
    EXPECT_EQ(client.cachedConnection(), nullptr);
    ::close(daemon);
}

TEST(HelperStatusText, EachCaseHasItsText) {
    EXPECT_EQ(HelperStatus::checking().text(), "Checking…");
    EXPECT_EQ(HelperStatus::notInstalled().text(), "Not installed");
    EXPECT_EQ(HelperStatus::notResponding().text(),
              "Installed, not responding (reinstall after updating Tidewarden)");
    EXPECT_EQ(HelperStatus::running("1.3.5").text(), "Running (v1.3.5)");
    EXPECT_EQ(HelperStatus::outdated("1.3.4").text(), "Update needed (v1.3.4)");
    EXPECT_EQ(HelperStatus::macNotRunning("/srv/my mac").text(), "Simulated Mac not running");
    EXPECT_EQ(HelperStatus::macNotRunningSentence("/srv/my mac"),
              "The simulated Mac at /srv/my mac isn't running. Start it with “macsim ctl --root "
              "'/srv/my mac' start”.");
    // Equality covers the version as well as the case: running 1.3.5 differs from running 1.3.4
    // and from outdated 1.3.5.
    EXPECT_NE(HelperStatus::running("1.3.5"), HelperStatus::running("1.3.4"));
    EXPECT_NE(HelperStatus::running("1.3.5"), HelperStatus::outdated("1.3.5"));
}

}  // namespace
}  // namespace tw::model
