/*
 * Checks how the per-user folders are worked out from HOME, the XDG variables and the
 * user-dirs.dirs file. Each test pins the environment with ScopedEnv objects, calls a folder
 * function and compares the path. The environment belongs to the whole process, so the guards undo
 * their changes in reverse order when their scope ends. One process asks the same function under
 * several values, so an answer remembered from an earlier call would fail here.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/UserFolders.hpp"

namespace tw::platform {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    // The name is kept as a pointer, so it must outlive the guard, as a string literal does. A
    // null value removes the variable, which is a different case from setting it to an empty
    // string.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before the variable changes, because setenv may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // No previous value means the variable did not exist, so it is removed rather than left
        // behind empty.
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(UserFoldersTest, ApplicationSupportFollowsTheXdgDataHome) {
    ScopedEnv home("HOME", "/home/ada");
    {
        ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path("/srv/data"));
        EXPECT_EQ(applicationDataDirectory(), std::filesystem::path("/srv/data/Tidewarden"));
    }
    // Unset, empty and relative values must all fall back to the folder under HOME. The cast gives
    // the braced list one element type; a bare nullptr beside string literals would not compile.
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/share"}) {
        ScopedEnv data("XDG_DATA_HOME", unusable);
        EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path("/home/ada/.local/share"));
    }
}

TEST(UserFoldersTest, ConfigurationFollowsTheXdgConfigHome) {
    ScopedEnv home("HOME", "/home/ada");
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/srv/config");
        EXPECT_EQ(userConfigurationDirectory(), std::filesystem::path("/srv/config"));
    }
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        ScopedEnv config("XDG_CONFIG_HOME", unusable);
        EXPECT_EQ(userConfigurationDirectory(), std::filesystem::path("/home/ada/.config"));
    }
}

TEST(UserFoldersTest, DownloadsFollowsTheUserDirsFile) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto config =
        std::filesystem::temp_directory_path() / ("tw-userdirs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(config);
    ScopedEnv home("HOME", "/home/ada");
    ScopedEnv configHome("XDG_CONFIG_HOME", config.c_str());
    struct Case {
        std::string label;
        std::optional<std::string> file;  // none: no user-dirs file
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt, "/home/ada/Downloads"},
        {"relative to home", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
         "/home/ada/Téléchargements"},
        {"absolute", "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"/data/in\"\n",
         "/data/in"},
        {"escaped quote", "XDG_DOWNLOAD_DIR=\"$HOME/my \\\"dl\\\"\"\n", "/home/ada/my \"dl\""},
        {"the last line wins", "XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"\n", "/b"},
        {"home alone means disabled", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/home/ada/Downloads"},
        {"relative path ignored", "XDG_DOWNLOAD_DIR=\"dl\"\n", "/home/ada/Downloads"},
        {"commented out", "#XDG_DOWNLOAD_DIR=\"/x\"\nXDG_DESKTOP_DIR=\"/d\"\n",
         "/home/ada/Downloads"},
        {"unclosed quote", "XDG_DOWNLOAD_DIR=\"/x\n", "/home/ada/Downloads"},
        {"another name with the same start", "XDG_DOWNLOAD_DIRS=\"/x\"\n", "/home/ada/Downloads"},
    };
    for (const auto& c : cases) {
        // Removing a file that is not there is no error, so every case starts without one,
        // whatever the case before it wrote.
        std::filesystem::remove(config / "user-dirs.dirs");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before downloadsDirectory reads it.
        if (c.file) std::ofstream(config / "user-dirs.dirs") << *c.file;
        EXPECT_EQ(downloadsDirectory(), std::filesystem::path(c.expected)) << c.label;
    }
    std::filesystem::remove_all(config);
}

TEST(UserFoldersTest, WithoutHomeThePasswordDatabaseAnswers) {
    ScopedEnv home("HOME", nullptr);
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    const auto folder = applicationSupportDirectory();
    // The home folder now depends on the account running the test, so only the parts that hold for
    // any account are checked.
    EXPECT_TRUE(folder.is_absolute());
    EXPECT_EQ(folder.filename(), "share");
}

}  // namespace
}  // namespace tw::platform
