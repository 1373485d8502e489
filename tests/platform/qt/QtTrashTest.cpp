/*
 * Checks that items moved to the trash land in its files folder with a matching record in its info
 * folder, and that a failed move is told as a sentence where success gives an empty string. Each
 * test points XDG_DATA_HOME at its own temporary folder, so the real trash is not used, and puts
 * the earlier setting back afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/qt/QtTrash.hpp"
#include "support/TempDir.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::platform::qt {
namespace {

namespace fs = std::filesystem;

// The user's trash inside a temporary folder on the same file system as the items.
class QtTrashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtApplication();
        // The value is copied before setenv, which may invalidate the pointer from getenv. A
        // variable that was not set leaves the optional empty, so TearDown unsets it rather than
        // setting it to an empty string.
        if (const char* saved = ::getenv("XDG_DATA_HOME")) previous = saved;
        ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
        fs::create_directories(dir.path() / "data");
    }
    void TearDown() override {
        if (previous) {
            ::setenv("XDG_DATA_HOME", previous->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    testing::TempDir dir;
    // Initialised from dir, which must therefore stay declared above it.
    fs::path trash = dir.path() / "data/Trash";
    std::optional<std::string> previous;
    QtTrash bin;
};

TEST_F(QtTrashTest, FilesAndBundlesGoToTheTrashWithTheirInformation) {
    testing::writeFile(dir.path() / "Tide Warden.app/Contents/Info.plist", "<plist/>");
    testing::writeFile(dir.path() / "notes.txt", "x");
    for (const char* name : {"Tide Warden.app", "notes.txt"}) {
        EXPECT_EQ(bin.moveToTrash(dir.path() / name), "") << name;
        EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
        EXPECT_TRUE(fs::exists(trash / "files" / name)) << name;
        EXPECT_TRUE(fs::exists(trash / "info" / (std::string(name) + ".trashinfo"))) << name;
    }
    // The bundle is a folder, so its contents must have moved along with it.
    EXPECT_TRUE(fs::exists(trash / "files/Tide Warden.app/Contents/Info.plist"));
}

TEST_F(QtTrashTest, NothingToTrashIsASentence) {
    auto missing = dir.path() / "gone.app";
    EXPECT_EQ(bin.moveToTrash(missing),
              "There is nothing at \"" + missing.string() + "\" to move to the Trash.");
    EXPECT_FALSE(fs::exists(trash / "files/gone.app"));
}

TEST_F(QtTrashTest, AnItemThatCannotMoveIsASentence) {
    // The kernel's own files move nowhere: no trash can be made on their file system, and
    // none elsewhere can take them.
    EXPECT_EQ(bin.moveToTrash("/proc/self/status"), "\"status\" could not be moved to the Trash.");
    EXPECT_TRUE(fs::exists("/proc/self/status"));
}

}  // namespace
}  // namespace tw::platform::qt
