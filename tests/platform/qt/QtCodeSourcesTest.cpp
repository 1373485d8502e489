#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/qt/QtCodeSources.hpp"
#include "support/TempDir.hpp"

namespace tw::platform::qt {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;

struct FolderCase {
    std::string name;
    uid_t owner;          // of the plugin folder
    mode_t mode;          // of the plugin folder
    mode_t parentMode;    // of the folder above it
    std::string refusal;  // what the answer says, empty when the folder is safe
};

class PluginFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(PluginFolderTest, OnlyAFolderThatOnlyRootCanChangeAllTheWayUpIsSafe) {
    if (::geteuid() != 0) GTEST_SKIP() << "making folders of other users needs root";
    const auto& c = GetParam();
    testing::TempDir base;
    ::chmod(base.path().c_str(), 0755);
    const fs::path parent = base.path() / "qt6";
    const fs::path plugins = parent / "plugins";
    fs::create_directories(plugins);
    ASSERT_EQ(::chmod(parent.c_str(), c.parentMode), 0);
    ASSERT_EQ(::chown(plugins.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(plugins.c_str(), c.mode), 0);
    // The temporary folder above is anybody's to add to, so the answer is about the folders
    // below it only where they are at fault.
    const std::string answer = folderOnlyRootChanges(plugins);
    if (c.refusal.empty()) {
        EXPECT_EQ(answer,
                  base.path().parent_path().string() + " can be changed by users other than root");
    } else {
        EXPECT_EQ(answer, c.refusal == "parent" ? parent.string() +
                                                      " can be changed by users "
                                                      "other than root"
                                                : plugins.string() + c.refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, PluginFolderTest,
    ::testing::Values(
        FolderCase{"roots", 0, 0755, 0755, ""},
        FolderCase{"another_users", kNobody, 0755, 0755, " belongs to user 65534"},
        FolderCase{"group_writable", 0, 0775, 0755, " can be changed by users other than root"},
        FolderCase{"world_writable", 0, 0777, 0755, " can be changed by users other than root"},
        FolderCase{"under_a_world_writable_folder", 0, 0755, 0777, "parent"}),
    [](const auto& info) { return info.param.name; });

TEST(QtPluginFolderTest, QtsOwnFolderOfThisSystemIsSafeAndAMissingOneIsNot) {
    EXPECT_EQ(folderOnlyRootChanges("/usr/lib"), "");
    EXPECT_EQ(folderOnlyRootChanges("/usr/lib/no such folder"),
              "/usr/lib/no such folder cannot be looked at");
    EXPECT_EQ(folderOnlyRootChanges("plugins"), "plugins is not an absolute path");
}

TEST(PluginFolderArgumentsTest, ThePlatformPluginFolderIsTakenOutWithItsValue) {
    std::vector<std::string> words{"Tidewarden",
                                   "-platformpluginpath",
                                   "/tmp/x",
                                   "tidewarden://limit",
                                   "--platformpluginpath",
                                   "/tmp/y",
                                   "-platform",
                                   "offscreen"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    dropPluginFolderArguments(argc, argv.data());
    std::vector<std::string> kept(argv.begin(), argv.begin() + argc);
    EXPECT_EQ(kept, (std::vector<std::string>{"Tidewarden", "tidewarden://limit", "-platform",
                                              "offscreen"}));
    EXPECT_EQ(argv[argc], nullptr);
}

}  // namespace
}  // namespace tw::platform::qt
