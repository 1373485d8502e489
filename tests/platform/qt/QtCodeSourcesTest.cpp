#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/qt/QtCodeSources.hpp"
#include "support/TempDir.hpp"
#include "support/qt/QtTestApplication.hpp"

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

// Each argument that would choose code the environment may not name is taken out with its value;
// the platforms the application is made for, and everything else, stay as they were.
TEST(PluginFolderArgumentsTest, ArgumentsThatChooseCodeAreTakenOutWithTheirValue) {
    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases{
        {"plugin folders",
         {"Tidewarden", "-platformpluginpath", "/tmp/x", "tidewarden://limit",
          "--platformpluginpath", "/tmp/y", "-platform", "offscreen"},
         {"Tidewarden", "tidewarden://limit", "-platform", "offscreen"}},
        {"a platform that brings in graphics drivers",
         {"Tidewarden", "-platform", "minimalegl", "--platform", "eglfs", "-platform", "xcb"},
         {"Tidewarden", "-platform", "xcb"}},
        {"a platform with options", {"Tidewarden", "-platform", "xcb:foo"}, {"Tidewarden"}},
        {"a theme and a generic plugin",
         {"Tidewarden", "-platformtheme", "gtk3", "--plugin", "evdevtouch", "-reverse"},
         {"Tidewarden", "-reverse"}},
        {"a value that looks like an option",
         {"Tidewarden", "-platform", "-platformpluginpath", "/tmp/x"},
         {"Tidewarden", "/tmp/x"}},
        {"an option without its value", {"Tidewarden", "url", "-platform"}, {"Tidewarden", "url"}},
        {"the testability plugin, which takes no value",
         {"Tidewarden", "-testability", "tidewarden://limit", "--testability", "-reverse"},
         {"Tidewarden", "tidewarden://limit", "-reverse"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto words = c.words;
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(words.size());
        dropCodeChoosingArguments(argc, argv.data());
        EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + argc), c.kept);
        EXPECT_EQ(argv[argc], nullptr);
    }
}

// Where the executable lies in a folder that others can change (here under the temporary folder),
// a folder of any kind of Qt plugin beside it is refused; none is fine.
TEST(PluginFoldersBesideTest, AFolderOfQtPluginsBesideTheExecutableIsRefused) {
    const fs::path qtPlugins = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString();
    testing::TempDir base;
    const fs::path executable = base.path() / "Tidewarden";
    EXPECT_EQ(pluginFoldersBeside(executable, qtPlugins), "");
    for (const std::string kind : {"platforms", "platformthemes", "styles", "tls"}) {
        SCOPED_TRACE(kind);
        fs::create_directory(base.path() / kind);
        EXPECT_EQ(pluginFoldersBeside(executable, qtPlugins),
                  "A folder of Qt plugins, " + (base.path() / kind).string() +
                      ", lies beside this program, where Qt would load plugins from; remove it "
                      "and start Tidewarden again.");
        fs::remove(base.path() / kind);
    }
    // A folder only root can change holds only root's plugins.
    EXPECT_EQ(pluginFoldersBeside(qtPlugins / "platforms" / "libqxcb.so", qtPlugins), "");
}

// Made as usual, the application puts the executable's folder among Qt's library paths and looks
// there at once: pinning then refuses, naming it. Made after takeCodeOnlyFromSafePlaces (the
// programs start so, and would stop here otherwise), only Qt's own folder is left.
TEST(PinQtPluginFolderTest, OnlyQtsOwnFolderIsLeftAndAnApplicationThatLookedElsewhereIsRefused) {
    auto& app = testing::qtApplication();
    const QStringList before = QCoreApplication::libraryPaths();
    const QString ownFolder = QCoreApplication::applicationDirPath();
    EXPECT_TRUE(before.contains(ownFolder)) << before.join(",").toStdString();
    const QString qtPlugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    // This application was made without the code sources taken first: Qt looked in its own
    // folder as it was made, which pinning cannot undo.
    EXPECT_EQ(pinQtPluginFolder(qtPlugins.toStdString()),
              "Qt looked for plugins in " + ownFolder.toStdString() +
                  " besides its own plugin folder as the application was made.");
    // As takeCodeOnlyFromSafePlaces leaves it.
    QCoreApplication::setLibraryPaths({qtPlugins});
    EXPECT_EQ(pinQtPluginFolder(qtPlugins.toStdString()), "");
    EXPECT_EQ(QCoreApplication::libraryPaths(), QStringList{qtPlugins});

    testing::TempDir others;
    ::chmod(others.path().c_str(), 0777);
    EXPECT_NE(pinQtPluginFolder(others.path()), "");
    EXPECT_EQ(QCoreApplication::libraryPaths(), QStringList{qtPlugins});
    QCoreApplication::setLibraryPaths(before);
    (void)app;
}

}  // namespace
}  // namespace tw::platform::qt
