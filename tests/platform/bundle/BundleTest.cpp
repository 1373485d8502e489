/*
 * Checks how a Bundle is read from an application folder on disk. The fixture builds an empty app
 * under a temporary root, a test writes the Info.plist it needs and constructs a Bundle over the
 * folder, and the getters answer with optionals that are empty when a key can't be had. The Mac
 * root is shared by the whole process, so the fixture clears it after each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/bundle/Bundle.hpp"
#include "platform/fs/MacPaths.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

const char* const kInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleIdentifier</key>
    <string>app.tidewarden.macos</string>
    <key>CFBundleExecutable</key>
    <string>Tidewarden</string>
    <key>CFBundleShortVersionString</key>
    <string>2.4.0</string>
    <key>LSUIElement</key>
    <true/>
</dict>
</plist>
)";

class BundleTest : public ::testing::Test {
  protected:
    // The process id keeps test programs running side by side apart. Tests within one process
    // share the name, so TearDown has to empty it.
    fs::path root = fs::temp_directory_path() / ("tw-bundle-" + std::to_string(::getpid()));
    fs::path app = root / "Applications" / "Tide'warden.app";

    void SetUp() override { fs::create_directories(app / "Contents" / "MacOS"); }
    void TearDown() override {
        setMacRoot(std::nullopt);
        fs::remove_all(root);
    }
    void writeInfo(const std::string& text) {
        std::ofstream(app / "Contents" / "Info.plist") << text;
    }
};

TEST_F(BundleTest, ReadsTheInformationDictionary) {
    writeInfo(kInfo);
    Bundle bundle(app);
    EXPECT_EQ(bundle.bundleIdentifier(), "app.tidewarden.macos");
    EXPECT_EQ(bundle.shortVersion(), "2.4.0");
    EXPECT_EQ(bundle.executablePath(), app / "Contents" / "MacOS" / "Tidewarden");
    EXPECT_EQ(bundle.infoString("LSUIElement"), std::nullopt);  // not a string
    EXPECT_EQ(bundle.infoString("NSHumanReadableCopyright"), std::nullopt);
}

TEST_F(BundleTest, AMissingOrBrokenListLeavesEveryKeyMissing) {
    // Null stands for no file at all, the second text is cut off, and the third is well formed but
    // has an array where the dictionary belongs.
    for (const char* text : {static_cast<const char*>(nullptr), "<plist><dict><key>a</key>",
                             "<plist><array/></plist>"}) {
        fs::remove(app / "Contents" / "Info.plist");
        if (text) writeInfo(text);
        Bundle bundle(app);
        EXPECT_EQ(bundle.shortVersion(), std::nullopt) << (text ? text : "no file");
        EXPECT_EQ(bundle.executablePath(), std::nullopt);
    }
}

TEST_F(BundleTest, OnTheMacsDiskItHasAMacPath) {
    EXPECT_EQ(Bundle(app).macLocation(), std::nullopt);
    setMacRoot(root);
    // The root's prefix is dropped, so root/Applications/... becomes /Applications/..., with the
    // apostrophe unescaped.
    EXPECT_EQ(Bundle(app).macLocation(), "/Applications/Tide'warden.app");
    EXPECT_EQ(Bundle("/opt/elsewhere.app").macLocation(), std::nullopt);
}

TEST_F(BundleTest, ThePlainTestProgramIsItsOwnFolder) {
    auto bundle = Bundle::main();
    EXPECT_EQ(bundle.location(), fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(bundle.shortVersion(), std::nullopt);
}

}  // namespace
}  // namespace tw::platform
