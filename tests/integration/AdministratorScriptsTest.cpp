/*
 * Runs AppleScript sources that ask for administrator rights against a simulated Mac, and checks
 * the error handed back, the files the script leaves and the prompts shown. The fixture creates a
 * Mac with a password of its own choosing in a temporary folder, starts it and makes it the
 * current Mac root. Scripts run in a coroutine on an executor that the test itself has to pump,
 * while answers to the password prompt are queued ahead. The last test has no Mac and expects
 * refusal before any prompt.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "macsim/admin/AdminPassword.hpp"
#include "platform/applescript/AdministratorScripts.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/testing/ScriptedPasswordPrompt.hpp"
#include "support/Subprocess.hpp"

namespace tw::platform::applescript {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tw::testing::Subprocess;

struct Outcome {
    // Stays -1 unless the process ended by exiting in time.
    int status = -1;
    std::string output;
};

// A running simulated Mac whose administrator password the test chose.
class AdministratorScriptsTest : public ::testing::Test {
  protected:
    fs::path root;
    async::ManualExecutor executor;
    // The spaces and inner quotes must survive the password file and the prompt unchanged. A later
    // test offers the same words without the quotes as a wrong password.
    const std::string password = "correct horse \"battery\" staple";

    void SetUp() override {
        platform::log::setConsoleEnabled(false);
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a string literal.
        char pattern[] = "/tmp/tw-admin-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        ::chmod(root.c_str(), 0755);
        // The temporary stream closes at the semicolon, so the file is complete before macsim
        // reads it.
        std::ofstream(root / "password.txt") << password << "\n";
        auto init = macsim({"ctl", "--root", (root / "mac").string(), "init",
                            "--admin-password-file", (root / "password.txt").string()});
        ASSERT_EQ(init.status, 0) << init.output;
        // A password that was supplied must not be echoed; only a generated one is shown.
        EXPECT_EQ(init.output.find(password), std::string::npos);
        auto started = macsim({"ctl", "--root", (root / "mac").string(), "start"});
        ASSERT_EQ(started.status, 0) << started.output;
        // This setting belongs to the whole process, not to the fixture. TearDown clears it,
        // otherwise the test without a Mac would find a root that has been deleted.
        setMacRoot(root / "mac");
    }

    void TearDown() override {
        macsim({"ctl", "--root", (root / "mac").string(), "stop"});
        setMacRoot(std::nullopt);
        fs::remove_all(root);
        platform::log::setConsoleEnabled(true);
    }

    // Goes through a shell to pipe `input` to standard input and to merge the error output into
    // `output`. Arguments and input are put in single quotes as they are, so they must not contain
    // one. In the pipeline the status is that of macsim, its last command.
    Outcome macsim(std::vector<std::string> args, const std::string& input = "") {
        const char* dir = std::getenv("TW_BINARY_DIR");
        fs::path binary =
            fs::path(dir != nullptr && *dir != '\0' ? dir : TW_BINARY_DIR) / "macsim" / "macsim";
        std::string command;
        if (!input.empty()) command = "printf '%s\\n' '" + input + "' | ";
        command += "'" + binary.string() + "'";
        for (const auto& a : args) command += " '" + a + "'";
        Subprocess p({"/bin/sh", "-c", command + " 2>&1"});
        Outcome r;
        while (auto line = p.readLine(30s)) r.output += *line + "\n";
        auto status = p.wait(30s);
        r.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        return r;
    }

    std::optional<ScriptError> run(AdministratorScriptRunner& runner, const std::string& script) {
        std::optional<ScriptError> error;
        bool done = false;
        // A coroutine keeps its parameters in its frame but not a lambda's captures, so everything
        // is passed in. The source is taken by value; the error and the flag are references to
        // locals of run().
        auto body = [](AdministratorScriptRunner& r, std::string source,
                       std::optional<ScriptError>& e, bool& d) -> async::Task<void> {
            e = co_await r.run(std::move(source));
            d = true;
        };
        // The script is escaped for the AppleScript literal. The prompt is escaped by hand and
        // should be shown as: Let "me" in.
        std::string source = "do shell script \"" + escapeStringLiteral(script) +
                             "\" with prompt \"Let \\\"me\\\" in\" with administrator privileges";
        async::spawn(executor, body(runner, source, error, done));
        // The coroutine resumes only while this thread pumps the executor, so the loop takes
        // posted work in slices of up to 100 ms until the flag is set or 30 seconds are over.
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done && std::chrono::steady_clock::now() < deadline) executor.waitForPosted(100ms);
        EXPECT_TRUE(done);
        return error;
    }

    std::string macFile(const std::string& path) {
        std::ifstream in(macPath(path));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(AdministratorScriptsTest, TheRightPasswordRunsTheScriptAsTheMacsRootWithoutBlockingIt) {
    ScriptedPasswordPrompt prompt({password});
    AdministratorScriptRunner runner(prompt);
    // The script's own launchctl call is answered by the daemon while the script runs.
    const std::string script =
        "cd '" + (root / "mac").string() +
        "' && printf '%s' \"$(id -u)\" > ran && "
        "'" +
        (root / "mac" / "bin" / "launchctl").string() +
        "' print system/none 2> launchctl.txt; echo 'a \"quoted\" \\ line' >&2; exit 3";
    auto error = run(runner, script);
    ASSERT_TRUE(error);
    // The script's exit status becomes the error number, and its error output becomes the message
    // without the final newline. launchctl's own error output went to a file, so it does not mix
    // in.
    EXPECT_EQ(error->number, 3);
    EXPECT_EQ(error->message, "a \"quoted\" \\ line");
    // The Mac's root is played by the user who runs the test, so `id -u` prints that user's
    // number.
    EXPECT_EQ(macFile("/ran"), std::to_string(::getuid()));
    EXPECT_EQ(macFile("/launchctl.txt"), "Could not find service \"none\" in domain for system\n");
    EXPECT_EQ(prompt.asked(), std::vector<std::string>{"attempt 1: Let \"me\" in"});

    prompt.push(password);
    // A script that exits with 0 gives no error at all.
    EXPECT_EQ(run(runner, "true"), std::nullopt);
}

TEST_F(AdministratorScriptsTest, CancelRunsNothingAndThreeWrongPasswordsFail) {
    // An empty optional stands for pressing Cancel, unlike an empty string, which is a wrong
    // password.
    ScriptedPasswordPrompt prompt({std::nullopt});
    AdministratorScriptRunner runner(prompt);
    const std::string script = "touch '" + (root / "mac" / "ran").string() + "'";
    EXPECT_EQ(run(runner, script), (ScriptError{kUserCancelled, "User canceled."}));

    for (const char* wrong : {"wrong", "correct horse battery staple", ""})
        prompt.push(std::string(wrong));
    EXPECT_EQ(
        run(runner, script),
        (ScriptError{kNotAuthorized,
                     "The administrator password was wrong three times, so nothing was run."}));
    // One prompt from the cancelled run and three from the failed one. The attempt number starts
    // again with each run, so the last is attempt 3, not 4.
    EXPECT_EQ(prompt.asked().size(), 4u);
    EXPECT_EQ(prompt.asked().back(), "attempt 3: Let \"me\" in");

    // A wrong one, then the right one.
    prompt.push(std::string("wrong"));
    prompt.push(password);
    // The queued answers are used in order: the wrong one costs an attempt, the second is accepted
    // and the script runs.
    EXPECT_EQ(run(runner, script), std::nullopt);
    EXPECT_TRUE(fs::exists(root / "mac" / "ran"));
}

TEST_F(AdministratorScriptsTest, OnlyAHashIsKeptAndCtlSetsAnotherPassword) {
    auto hashFile = macsim::admin::passwordHashPath(root / "mac");
    struct stat info {};
    ASSERT_EQ(::stat(hashFile.c_str(), &info), 0);
    // Only the owner may read or write the hash.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(macFile("/.macsim/admin-password.hash").find("horse"), std::string::npos);

    // The new password travels over standard input, so it is not among macsim's arguments.
    auto changed =
        macsim({"ctl", "--root", (root / "mac").string(), "admin-password"}, "another one");
    ASSERT_EQ(changed.status, 0) << changed.output;
    // Setting a password replaces the old one; the two are not valid side by side.
    EXPECT_FALSE(macsim::admin::checkPassword(root / "mac", password));
    EXPECT_TRUE(macsim::admin::checkPassword(root / "mac", "another one"));

    // A fresh Mac without a given password makes a random one and shows it once.
    auto init = macsim({"ctl", "--root", (root / "other").string(), "init"});
    ASSERT_EQ(init.status, 0) << init.output;
    std::smatch m;
    // The pattern wants exactly 23 lower-case letters, digits or hyphens up to the end of the
    // line, and the captured text must then really work as the password.
    ASSERT_TRUE(
        std::regex_search(init.output, m, std::regex("Administrator password: ([a-z0-9-]{23})\n")));
    EXPECT_TRUE(macsim::admin::checkPassword(root / "other", m[1].str()));
    EXPECT_FALSE(macsim::admin::checkPassword(root / "other", ""));
}

TEST(AdministratorScriptsWithoutAMac, AnotherFormOrNoMacIsRefusedBeforeAnyPrompt) {
    async::ManualExecutor executor;
    ScriptedPasswordPrompt prompt({std::string("x")});
    AdministratorScriptRunner runner(prompt);
    // Filled in the order the coroutines finish, which the indexes below rely on: the unsupported
    // form first, then the missing Mac.
    std::vector<std::optional<ScriptError>> errors;
    auto body = [](AdministratorScriptRunner& r, std::string s,
                   std::vector<std::optional<ScriptError>>& out) -> async::Task<void> {
        out.push_back(co_await r.run(std::move(s)));
    };
    async::spawn(executor, body(runner, "display dialog \"hi\"", errors));
    async::spawn(
        executor,
        body(runner, "do shell script \"true\" with prompt \"p\" with administrator privileges",
             errors));
    // One round of ready work is enough, because neither refusal waits for a process or an answer.
    executor.runReady();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0]->number, kSyntaxError);
    EXPECT_EQ(errors[1],
              (ScriptError{kNotAuthorized, "There is no simulated Mac to run the script on."}));
    // The queued answer was never asked for, so nobody types a password for a script that cannot
    // run.
    EXPECT_TRUE(prompt.asked().empty());
}

}  // namespace
}  // namespace tw::platform::applescript
