// Installing, updating and removing the helper on a running simulated Mac, through the
// application's own code in a program signed as the application and placed as its bundle's
// executable, with the real helper daemon inside the bundle.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/security/Certificate.hpp"
#include "platform/security/CodeSignature.hpp"
#include "shared/HelperConstants.hpp"
#include "support/Subprocess.hpp"

namespace tw::model {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace security = platform::security;
using tw::testing::Subprocess;

const std::string kTeam = "TWDEV00001";
// The password holds spaces and both kinds of quote, so a step that split or quoted it wrongly
// would make the installs below fail.
const std::string kPassword = "tide 'n' \"warden\"";

// The status stays -1 when the program was ended by a signal or gave no exit status in time.
struct Outcome {
    int status = -1;
    std::vector<std::string> lines;

    // The first line, or a description of the run when there is none.
    std::string first() const {
        return lines.empty() ? "(no output, status " + std::to_string(status) + ")" : lines.front();
    }
};

// The environment variable wins over the macro of the same name fixed at build time, and a
// variable set to an empty string counts as unset.
fs::path buildProgram(const std::string& relative) {
    const char* dir = std::getenv("TW_BINARY_DIR");
    return fs::path(dir != nullptr && *dir != '\0' ? dir : TW_BINARY_DIR) / relative;
}

class HelperInstallationTest : public ::testing::Test {
  protected:
    // The password and answer files lie directly in base, the simulated Mac in root. The app path
    // names the bundle laid out last, and application() and placeHelper() act on that one.
    fs::path base;
    fs::path root;
    fs::path app;

    // The order matters: init is given the password file, level and plug follow the start of the
    // Mac, and the Mac root is set before the bundle is laid out because signing loads the Mac's
    // trust anchor. A failed assertion here skips the test body, but TearDown still runs.
    void SetUp() override {
        platform::log::setConsoleEnabled(false);
        char pattern[] = "/tmp/tw-install-XXXXXX";
        // mkdtemp replaces the X's in the buffer itself, so the pattern has to be a writable array
        // and is read as the path only afterwards.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = pattern;
        ::chmod(base.c_str(), 0755);
        root = base / "mac";
        std::ofstream(base / "password") << kPassword << "\n";
        ASSERT_EQ(macsim({"ctl", "--root", root.string(), "init", "--admin-password-file",
                          (base / "password").string()})
                      .status,
                  0);
        auto started = macsim({"ctl", "--root", root.string(), "start"});
        ASSERT_EQ(started.status, 0);
        ASSERT_EQ(macsim({"ctl", "--root", root.string(), "level", "50"}).status, 0);
        ASSERT_EQ(macsim({"ctl", "--root", root.string(), "plug"}).status, 0);
        platform::setMacRoot(root);
        // The apostrophe becomes part of the bundle's path, so installing from this default bundle
        // also tests how that path is quoted.
        layOutBundle("Tide'warden.app", Signature::developer);
    }

    // The logs are printed before the directory that holds them is deleted, and the Mac is told to
    // stop before its files go. The root and the console setting belong to the whole process, so
    // they are put back for the next test.
    void TearDown() override {
        if (HasFailure()) {
            // What the Mac and the helper said, for the test log.
            for (const fs::path& log : {root / "Library" / "Logs" / "TidewardenHelper.log",
                                        root / ".macsim" / "daemon.log"}) {
                std::ifstream in(log);
                std::cerr << "--- " << log.string() << "\n" << in.rdbuf() << "\n";
            }
        }
        macsim({"ctl", "--root", root.string(), "stop"});
        platform::setMacRoot(std::nullopt);
        fs::remove_all(base);
        platform::log::setConsoleEnabled(true);
    }

    std::map<std::string, std::string> environment() const {
        return {{"TIDEWARDEN_LAUNCHD_THROTTLE", "0.2"}, {"TIDEWARDEN_MAC_ROOT", root.string()}};
    }

    // Output is read to its end before the wait, since a child blocked on a full pipe would never
    // exit. The 60 seconds apply to each line and then to the wait, not to the run as a whole.
    Outcome run(const std::vector<std::string>& argv) {
        Subprocess p(argv, environment());
        Outcome r;
        while (auto line = p.readLine(60s)) r.lines.push_back(*line);
        auto status = p.wait(60s);
        r.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        return r;
    }

    Outcome macsim(std::vector<std::string> args) {
        args.insert(args.begin(), buildProgram("macsim/macsim").string());
        return run(args);
    }

    // With developer a file is signed by a certificate for kTeam from the Mac's anchor, with adhoc
    // it is signed without an identity, and with none its signature is removed.
    enum class Signature { developer, adhoc, none };

    // /Applications/<name> with the application stand-in as its executable and the helper (or
    // `helper`) inside it, both signed as `signature` says.
    void layOutBundle(const std::string& name, Signature signature,
                      const fs::path& helper = buildProgram("helper/app.tidewarden.helper")) {
        app = root / "Applications" / name;
        fs::create_directories(app / "Contents" / "MacOS");
        fs::create_directories(app / "Contents" / "Library" / "LaunchServices");
        std::ofstream(app / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "    <key>CFBundleIdentifier</key>\n    <string>app.tidewarden.macos</string>\n"
               "    <key>CFBundleExecutable</key>\n    <string>Tidewarden</string>\n"
               "    <key>CFBundleShortVersionString</key>\n    "
               "<string>2.4.0</string>\n</dict>\n</plist>\n";
        placeHelper(helper, signature);
        const fs::path executable = app / "Contents" / "MacOS" / "Tidewarden";
        fs::copy_file(tw::testing::testProgram("tw_test_app"), executable,
                      fs::copy_options::overwrite_existing);
        // Signing has to follow the copy, which would otherwise overwrite the signed file. The
        // identifier equals the CFBundleIdentifier above and the one in the client requirement
        // that the first test expects.
        sign(executable, "app.tidewarden.macos", signature);
    }

    // Replaces only the copy inside the bundle. A helper already installed on the Mac stays as it
    // is, which lets a test make the two differ.
    void placeHelper(const fs::path& helper, Signature signature) {
        const fs::path inside =
            app / "Contents" / "Library" / "LaunchServices" / "app.tidewarden.helper";
        fs::copy_file(helper, inside, fs::copy_options::overwrite_existing);
        sign(inside, "app.tidewarden.helper", signature);
    }

    void sign(const fs::path& file, const std::string& identifier, Signature signature) {
        if (signature == Signature::none) {
            security::removeSignature(file);
            return;
        }
        if (signature == Signature::adhoc) {
            security::signFile(file, identifier, nullptr);
            return;
        }
        // Identities are kept per root because each simulated Mac has its own trust anchor. The
        // first developer signing in a test creates one, and later signings reuse it for the
        // application and the helper alike. Map entries do not move, so the pointer taken below
        // stays valid.
        static std::map<fs::path, security::SigningIdentity> identities;
        auto it = identities.find(root);
        if (it == identities.end()) {
            it = identities
                     .emplace(root, security::SigningIdentity::create(
                                        security::TrustAnchor::loadFromMac(), kTeam, "Developer"))
                     .first;
        }
        security::signFile(file, identifier, &it->second);
    }

    // The application does `command`, answering the password prompts with `answers`.
    Outcome application(const std::string& command, const std::vector<std::string>& answers = {}) {
        // The file is rewritten for each command, so no answer is left over from an earlier one.
        // With no answers it is empty.
        std::ofstream(base / "answers", std::ios::trunc) << [&] {
            std::string text;
            for (const auto& a : answers) text += a + "\n";
            return text;
        }();
        return run({(app / "Contents" / "MacOS" / "Tidewarden").string(), command, "--answers",
                    (base / "answers").string()});
    }

    // The lines are joined again before parsing. Output that is not JSON makes parse throw, which
    // fails the test.
    nlohmann::json macStatus() {
        auto status = macsim({"ctl", "--root", root.string(), "status", "--json"});
        std::string text;
        for (const auto& l : status.lines) text += l + "\n";
        return nlohmann::json::parse(text);
    }

    // Looks for the program file alone and says nothing about whether launchd has the job loaded.
    bool helperInstalled() {
        return fs::exists(platform::macPath(shared::HelperConstants::helperPath));
    }
};

TEST_F(HelperInstallationTest, InstallsFromAFolderWithAQuoteAndRunsTheExpectedVersion) {
    EXPECT_EQ(application("status").first(), "Not installed");
    auto installed = application("install", {kPassword});
    EXPECT_EQ(installed.lines, (std::vector<std::string>{"ok", "asked 1"}));
    EXPECT_TRUE(helperInstalled());
    EXPECT_EQ(application("status").first(), "Running (v1.3.5)");

    std::ifstream requirement(
        platform::macPath("/Library/Application Support/Tidewarden/client-requirement"));
    std::string text((std::istreambuf_iterator<char>(requirement)),
                     std::istreambuf_iterator<char>());
    // The comparison is exact, so even a newline at the end of the file would fail it.
    EXPECT_EQ(text,
              "identifier \"app.tidewarden.macos\" and anchor apple generic and certificate "
              "leaf[subject.OU] = \"" +
                  kTeam + "\"");
}

TEST_F(HelperInstallationTest, CancelOrThreeWrongPasswordsRunNothing) {
    EXPECT_EQ(application("install", {"<cancel>"}).lines,
              (std::vector<std::string>{"error: Installation was cancelled.", "asked 1"}));
    // The last answer is the real password without its double quotes: a near miss has to count as
    // wrong like the others.
    EXPECT_EQ(application("install", {"wrong", "Wrong", "tide 'n' warden"}).lines,
              (std::vector<std::string>{
                  "error: The administrator password was wrong three times, so nothing was run.",
                  "asked 3"}));
    EXPECT_FALSE(helperInstalled());
    EXPECT_FALSE(
        fs::exists(platform::macPath(shared::HelperConstants::helperPath).parent_path() / "x"));
    EXPECT_FALSE(fs::exists(platform::macPath("/Library/Application Support/Tidewarden")));
}

TEST_F(HelperInstallationTest, AnUnsignedCopyIsRefusedBeforeAnyPrompt) {
    // From here application() runs the unsigned bundle. The right password is on hand, so "asked
    // 0" shows that the refusal does not depend on the answers.
    layOutBundle("Unsigned.app", Signature::none);
    EXPECT_EQ(application("install", {kPassword}).lines,
              (std::vector<std::string>{
                  "error: This copy of Tidewarden isn't signed, so its helper couldn't tell it "
                  "from other programs. Install a signed copy.",
                  "asked 0"}));
    EXPECT_FALSE(helperInstalled());
}

TEST_F(HelperInstallationTest, AnOutdatedHelperIsUpdatedWithoutAPassword) {
    placeHelper(tw::testing::testProgram("tw_test_outdated_helper"), Signature::developer);
    ASSERT_EQ(application("install", {kPassword}).first(), "ok");
    EXPECT_EQ(application("status").first(), "Update needed (v1.3.4)");

    // Only the bundle gets the current helper here; the installed one is still 1.3.4 until the
    // update command runs.
    placeHelper(buildProgram("helper/app.tidewarden.helper"), Signature::developer);
    EXPECT_EQ(application("update").lines, (std::vector<std::string>{"ok", "asked 0"}));
    EXPECT_EQ(application("status").first(), "Running (v1.3.5)");
}

TEST_F(HelperInstallationTest, RemovalWithTheKeepLimitMarkerLetsTheBatteryChargeAgain) {
    ASSERT_EQ(application("install", {kPassword}).first(), "ok");
    ASSERT_EQ(application("keep-paused").first(), "ok");
    EXPECT_TRUE(fs::exists(
        platform::macPath("/Library/Application Support/Tidewarden/keep-limit-on-disconnect")));
    EXPECT_TRUE(macStatus()["switches"]["chargingInhibited"].get<bool>());

    EXPECT_EQ(application("uninstall", {kPassword}).lines,
              (std::vector<std::string>{"ok", "asked 1"}));
    EXPECT_FALSE(helperInstalled());
    EXPECT_FALSE(
        fs::exists(platform::macPath("/Library/LaunchDaemons/app.tidewarden.helper.plist")));
    // The switch is read from the Mac itself, so it can still be checked when the helper is gone.
    auto status = macStatus();
    EXPECT_FALSE(status["switches"]["chargingInhibited"].get<bool>());
    EXPECT_EQ(application("status").first(), "Not installed");
}

}  // namespace
}  // namespace tw::model
