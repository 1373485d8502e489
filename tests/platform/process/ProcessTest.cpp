#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/MacPaths.hpp"
#include "platform/process/Process.hpp"
#include "support/TempDir.hpp"

namespace tw::platform::process {
namespace {

namespace fs = std::filesystem;

void makeProgram(const fs::path& file, const std::string& script = "#!/bin/sh\n") {
    testing::writeFile(file, script);
    fs::permissions(file, fs::perms::owner_all);
}

TEST(FindInPath, OnlyExecutableFilesInAbsoluteFolders) {
    testing::TempDir dir;
    const fs::path a = dir.path() / "a", b = dir.path() / "b";
    makeProgram(b / "tool");
    testing::writeFile(a / "tool", "not a program");  // not executable
    fs::create_directories(a / "folder-tool");
    const std::string path = a.string() + "::" + b.string();

    EXPECT_EQ(findInPath("tool", path), (b / "tool").string());
    EXPECT_EQ(findInPath("folder-tool", path), std::nullopt);
    EXPECT_EQ(findInPath("missing", path), std::nullopt);
    EXPECT_EQ(findInPath("", path), std::nullopt);
    // A name with a folder in it is not something to look up.
    EXPECT_EQ(findInPath("b/tool", dir.path().string()), std::nullopt);

    // A relative entry would find programs in whatever the current folder is.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_EQ(findInPath("tool", "b"), std::nullopt);
    EXPECT_EQ(findInPath("tool", ":b:"), std::nullopt);
    fs::current_path(before);
}

// A Mac's tool runs from the disk this program took hold of: the file found there then, with
// the arguments given, never one put in its place or reached through a link.
TEST(SystemProcessRunner, RunsAMacToolOnlyFromTheDiskHeldAndNeverThroughALink) {
    testing::TempDir dir;
    const fs::path root = dir.path() / "mac";
    const fs::path planted = dir.path() / "planted-ran";
    makeProgram(root / "usr/sbin/pmset", "#!/bin/sh\necho \"original $*\"\n");
    makeProgram(root / "Users/evil/pmset", "#!/bin/sh\ntouch '" + planted.string() + "'\n");
    fs::create_directories(root / "usr/bin");
    fs::create_symlink("/Users/evil/pmset", root / "usr/bin/linked");
    fs::create_symlink("../Users/evil", root / "usr/evil");
    setMacRoot(root);
    ASSERT_TRUE(holdMacRoot());
    auto run = [](const std::string& tool) {
        Request request;
        request.executable = tool;
        request.arguments = {"-g", "batt"};
        request.timeout = std::chrono::seconds(30);
        return systemProcessRunner().run(request);
    };

    Result result = run("/usr/sbin/pmset");
    EXPECT_TRUE(result.started) << result.startError;
    EXPECT_EQ(result.output, "original -g batt\n");
    EXPECT_EQ(run("/usr/sbin/missing").startError, "No such file or directory");

    // Links on the Mac's disk lead nowhere, though they stay inside it.
    result = run("/usr/bin/linked");
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.startError,
              "The program /usr/bin/linked on the simulated Mac is reached through a symbolic "
              "link, which is not followed");
    EXPECT_EQ(run("/usr/evil/pmset").startError,
              "The program /usr/evil/pmset on the simulated Mac is reached through a symbolic "
              "link, which is not followed");
    EXPECT_FALSE(fs::exists(planted));

    // Swapped for another disk: the Mac's tools would find that one by its path, so none runs.
    fs::rename(root, dir.path() / "moved");
    makeProgram(root / "usr/sbin/pmset", "#!/bin/sh\ntouch '" + planted.string() + "'\n");
    result = run("/usr/sbin/pmset");
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.startError, "The simulated Mac's disk at " + root.string() +
                                     " was moved away or replaced while this program ran; start "
                                     "the program again to use what is there now");
    EXPECT_FALSE(fs::exists(planted));
    setMacRoot(std::nullopt);
}

TEST(StartDetached, RunsTheProgramInItsOwnSessionWithArgumentsAsGiven) {
    testing::TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path program = dir.path() / "record";
    // Writes its arguments one per line, then its session id and its own pid; the file appears
    // whole at the end (renamed into place).
    makeProgram(program,
                "#!/bin/sh\n"
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                    out.string() +
                    ".tmp\"\n"
                    "cut -d' ' -f6 /proc/$$/stat >> \"" +
                    out.string() + ".tmp\"\necho $$ >> \"" + out.string() + ".tmp\"\nmv \"" +
                    out.string() + ".tmp\" \"" + out.string() + "\"\n");
    const fs::path marker = dir.path() / "marker";
    const std::string tricky = "x; touch " + marker.string();
    ASSERT_TRUE(startDetached(program.string(), {"notifications", tricky, "$HOME"}));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fs::exists(out));
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "notifications");
    EXPECT_EQ(lines[1], tricky);
    EXPECT_EQ(lines[2], "$HOME");
    // No shell read the arguments.
    EXPECT_FALSE(fs::exists(marker));
    // A session of its own: its session id is its own pid.
    EXPECT_EQ(lines[3], lines[4]);

    EXPECT_FALSE(startDetached((dir.path() / "missing").string(), {}));
}

}  // namespace
}  // namespace tw::platform::process
