/*
 * Checks which program an updated application bundle leads to, and that the running process is
 * replaced by it. UpdatedBundle lays out a bundle in a temporary folder, with a property list and
 * small shell scripts as programs. relaunchExecutable() reports a bad bundle by throwing, while
 * Relaunch::execute() hands the same sentence back as a value. The real replacement happens in a
 * forked child, so the test process survives it.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Tidewarden/app/Relaunch.hpp"
#include "platform/Error.hpp"
#include "support/TempDir.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// An updated bundle whose property list names `executable`.
struct UpdatedBundle {
    explicit UpdatedBundle(const std::string& executable) {
        // An empty name leaves the key out altogether, which is how the case without a named
        // executable is made.
        std::string entry =
            executable.empty() ? ""
                               : "<key>CFBundleExecutable</key><string>" + executable + "</string>";
        writeFile(bundle / "Contents" / "Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleIdentifier</key><string>app.tidewarden.macos</string>" +
                      entry + "</dict></plist>\n");
        // The folder exists even when no program is put in it, so a missing executable is the
        // file's fault and not the folder's.
        fs::create_directories(bundle / "Contents" / "MacOS");
    }
    // A shell script that ends with `status`.
    fs::path program(const fs::path& file, int status = 0) {
        writeFile(file, "#!/bin/sh\nexit " + std::to_string(status) + "\n");
        // Sets the mode to 0744; without the owner's execute bit the script would be refused.
        fs::permissions(file,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        return file;
    }
    fs::path macOS() const { return bundle / "Contents" / "MacOS"; }

    // Declared before `bundle`, whose initialiser reads its path.
    TempDir dir;
    fs::path bundle = dir.path() / "Tidewarden.app";
};

struct RefusedCase {
    const char* what;
    std::string executable;  // the name in the property list
    // Runs after the bundle is built and before it is checked, to spoil just one thing.
    std::function<void(UpdatedBundle&)> arrange;
    const char* sentence;  // a part of the error's sentence
};

TEST(RelaunchTest, OnlyAnExecutableFileInsideTheUpdatedBundleIsStarted) {
    const std::vector<RefusedCase> cases = {
        {"no executable named", "", [](UpdatedBundle&) {}, "There is no executable named"},
        {"a path instead of a name", "../../../../bin/sh", [](UpdatedBundle&) {},
         "is not a file name"},
        {"the parent folder", "..", [](UpdatedBundle&) {}, "is not a file name"},
        {"missing", "Tidewarden", [](UpdatedBundle&) {}, "cannot be found"},
        {"a link out of the bundle", "Tidewarden",
         [](UpdatedBundle& b) {
             // The target is a proper executable script that lies beside the bundle, so only its
             // place can be the reason for the refusal.
             fs::create_symlink(b.program(b.dir.path() / "elsewhere"), b.macOS() / "Tidewarden");
         },
         "leads out of its application"},
        {"a folder", "Tidewarden",
         [](UpdatedBundle& b) { fs::create_directory(b.macOS() / "Tidewarden"); },
         "is not an executable file"},
        {"not executable", "Tidewarden",
         [](UpdatedBundle& b) {
             writeFile(b.macOS() / "Tidewarden", "#!/bin/sh\n");
             // Mode 0600: the file is there and readable, but nobody may execute it.
             fs::permissions(b.macOS() / "Tidewarden",
                             fs::perms::owner_read | fs::perms::owner_write);
         },
         "is not an executable file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdatedBundle b(c.executable);
        c.arrange(b);
        try {
            relaunchExecutable(b.bundle);
            ADD_FAILURE() << "started";
        } catch (const Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.sentence), std::string::npos)
                << error.what();
        }
        // And nothing is started: the failure comes back as a sentence.
        Relaunch relaunch;
        relaunch.request(b.bundle);
        // Coming back at all means failure, since on success this process would have become the
        // other program.
        auto failure = relaunch.execute();
        ASSERT_TRUE(failure.has_value());
        EXPECT_NE(failure->find(c.sentence), std::string::npos) << *failure;
    }
}

TEST(RelaunchTest, AnExecutableLinkedWithinTheBundleIsStartedWhereItLies) {
    UpdatedBundle b("Tidewarden");
    fs::path real = b.program(b.bundle / "Contents" / "Resources" / "real");
    // A relative link is resolved from the folder that holds it, so this one leads from
    // Contents/MacOS to Contents/Resources/real and stays inside the bundle.
    fs::create_symlink("../Resources/real", b.macOS() / "Tidewarden");
    // The expected path is made canonical too, because the temporary folder may itself lie behind
    // a link.
    EXPECT_EQ(relaunchExecutable(b.bundle), fs::canonical(real));
}

TEST(RelaunchTest, WithoutARequestNothingIsStarted) {
    EXPECT_EQ(Relaunch().execute(), std::nullopt);
}

TEST(RelaunchTest, TheProcessBecomesTheUpdatedExecutable) {
    UpdatedBundle b("Tidewarden");
    // 7 can come only from the script: it is neither an ordinary success nor the 99 of the
    // fallback below.
    b.program(b.macOS() / "Tidewarden", 7);
    Relaunch relaunch;
    relaunch.request(b.bundle);

    // execute() replaces whichever process calls it, so the child makes the call and the parent
    // reads the exit status. If the call returns, the child leaves with _exit, which skips the
    // exit handlers it inherited from the test program.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        relaunch.execute();
        ::_exit(99);  // still this program: the relaunch failed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7) << "99: the relaunch did not replace the process";
}

}  // namespace
}  // namespace tw::app
