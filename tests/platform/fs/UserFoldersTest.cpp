#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/fs/UserFolders.hpp"

namespace tw::platform {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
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

TEST(UserFoldersTest, WithoutHomeThePasswordDatabaseAnswers) {
    ScopedEnv home("HOME", nullptr);
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    const auto folder = applicationSupportDirectory();
    EXPECT_TRUE(folder.is_absolute());
    EXPECT_EQ(folder.filename(), "share");
}

}  // namespace
}  // namespace tw::platform
