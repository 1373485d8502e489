#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>

#include "platform/Error.hpp"
#include "platform/fs/MacPaths.hpp"
#include "support/Subprocess.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

class MacPathsTest : public ::testing::Test {
  protected:
    void SetUp() override { setMacRoot(std::filesystem::path("/tmp/tw-root")); }
    void TearDown() override { setMacRoot(std::nullopt); }
};

TEST_F(MacPathsTest, ResolvesAbsoluteMacPathsUnderTheRoot) {
    EXPECT_EQ(
        macPath("/Library/Application Support/Tidewarden/state-changed"),
        std::filesystem::path("/tmp/tw-root/Library/Application Support/Tidewarden/state-changed"));
    EXPECT_EQ(macPath("/"), std::filesystem::path("/tmp/tw-root"));
    EXPECT_EQ(macPath("/usr/sbin/../bin/pmset"),
              std::filesystem::path("/tmp/tw-root/usr/bin/pmset"));
}

TEST_F(MacPathsTest, RefusesRelativePathsAndEscapes) {
    EXPECT_THROW(macPath("Library/x"), tw::Error);
    EXPECT_THROW(macPath(""), tw::Error);
    EXPECT_THROW(macPath("/../etc/passwd"), tw::Error);
    EXPECT_THROW(macPath("/Library/../../etc"), tw::Error);
}

TEST_F(MacPathsTest, MapsHostPathsBack) {
    EXPECT_EQ(toMacPath("/tmp/tw-root/Library/LaunchDaemons/x.plist"),
              "/Library/LaunchDaemons/x.plist");
    EXPECT_EQ(toMacPath("/tmp/tw-root"), "/");
    EXPECT_EQ(toMacPath("/tmp/elsewhere/file"), std::nullopt);
}

// A simulated Mac's disk with the application on it, as `macsim ctl init` and the run script
// leave it, and a folder of this machine beside it.
class MacRootHoldingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tw-holding-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = pattern;
        root = base / "mac";
        app = root / "Applications/Tidewarden.app/Contents/MacOS/Tidewarden";
        fs::create_directories(root / ".macsim");
        fs::create_directories(app.parent_path());
        fs::create_directories(base / "elsewhere");
        std::ofstream(root / ".macsim/machine.json") << "{}";
        std::ofstream(app) << "program";
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(base, ec);
    }

    fs::path base;
    fs::path root;
    fs::path app;
};

TEST_F(MacRootHoldingTest, OnlyAnInitialisedMacOfATrustedOwnerHoldsTheProgram) {
    EXPECT_EQ(macRootHolding(app), root);
    EXPECT_EQ(macRootHolding(root / "Applications/Tidewarden.app/Contents/MacOS/../MacOS/x"), root);
    EXPECT_EQ(macRootHolding(base / "elsewhere/Tidewarden"), std::nullopt);
    EXPECT_EQ(macRootHolding("Applications/Tidewarden.app/Contents/MacOS/Tidewarden"),
              std::nullopt);

    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"no machine file: not an initialised Mac",
         [&] { fs::remove(root / ".macsim/machine.json"); }},
        {"the machine file is a link",
         [&] {
             fs::remove(root / ".macsim/machine.json");
             std::ofstream(base / "elsewhere/machine.json") << "{}";
             fs::create_symlink(base / "elsewhere/machine.json", root / ".macsim/machine.json");
         }},
        {"the state folder is a link",
         [&] {
             fs::rename(root / ".macsim", base / "elsewhere/.macsim");
             fs::create_symlink(base / "elsewhere/.macsim", root / ".macsim");
         }},
        {"anyone may write the root",
         [&] { fs::permissions(root, fs::perms::others_write, fs::perm_options::add); }},
        {"the group may write the state folder",
         [&] { fs::permissions(root / ".macsim", fs::perms::group_write, fs::perm_options::add); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        c.spoil();
        EXPECT_EQ(macRootHolding(app), std::nullopt);
    }
}

TEST_F(MacRootHoldingTest, AProgramStartedWithoutTheVariableFindsTheMacOfItsOwnDisk) {
    // Copied onto the Mac's disk, a program started the way the desktop starts it (nothing names
    // the Mac) finds that Mac; the same program beside the disk finds none.
    fs::copy_file(tw::testing::testProgram("tw_test_peer"), app,
                  fs::copy_options::overwrite_existing);
    fs::copy_file(tw::testing::testProgram("tw_test_peer"), base / "elsewhere/peer");
    const std::map<std::string, std::string> desktop{
        {std::string(kMacRootEnvironmentVariable), ""}};
    tw::testing::Subprocess onTheMac({app.string(), "mac-root"}, desktop);
    EXPECT_EQ(onTheMac.readLine(), root.string());
    tw::testing::Subprocess beside({(base / "elsewhere/peer").string(), "mac-root"}, desktop);
    EXPECT_EQ(beside.readLine(), "none");
}

// A Mac's disk where another user has planted links to leave it; the host's own files lie
// beside the root.
class MacPathLinksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tw-links-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = pattern;
        root = base / "root";
        fs::create_directories(root / "Users/evil");
        fs::create_directories(root / "etc");
        fs::create_directories(base / "host/etc");
        std::ofstream(base / "host/etc/secret") << "host";
        std::ofstream(root / "etc/secret") << "mac";
        fs::create_symlink("/", root / "Users/evil/escape");
        fs::create_symlink("../../../../../..", root / "Users/evil/up");
        fs::create_symlink(base / "host/etc", root / "Users/evil/hostetc");
        fs::create_symlink("/etc/secret", root / "Users/evil/final");
        fs::create_symlink("loop", root / "Users/evil/loop");
        setMacRoot(root);
    }
    void TearDown() override {
        setMacRoot(std::nullopt);
        fs::remove_all(base);
    }
    std::string read(const std::string& macPath, int flags = O_RDONLY) {
        int fd = openMacFile(macPath, flags);
        if (fd < 0) return "errno " + std::to_string(errno);
        char buffer[16] = {};
        auto n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        return std::string(buffer, n > 0 ? std::size_t(n) : 0);
    }

    fs::path base, root;
};

TEST_F(MacPathLinksTest, LinksResolveInsideTheRootAsAChrootWould) {
    const std::string host = (base / "host").string();
    struct Case {
        std::string macPath;
        std::string expected;  // the host path below the root, or what opening reads
    };
    const std::vector<Case> cases = {
        {"/Users/evil/escape/etc/secret", "etc/secret"},
        {"/Users/evil/escape" + host + "/etc/secret", "." + host + "/etc/secret"},
        {"/Users/evil/up/etc/secret", "etc/secret"},
        {"/Users/evil/up/Users/evil/up/etc/secret", "etc/secret"},
        {"/Users/evil/hostetc/secret", "." + host + "/etc/secret"},
        {"/Users/evil/final", "etc/secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.macPath);
        EXPECT_EQ(macPath(c.macPath), (root / c.expected).lexically_normal());
        // The kernel's resolution agrees: the Mac's file, or none, never the host's.
        EXPECT_NE(read(c.macPath), "host");
    }
    EXPECT_EQ(read("/Users/evil/escape/etc/secret"), "mac");
    EXPECT_EQ(read("/Users/evil/final"), "mac");
}

TEST_F(MacPathLinksTest, AFinalLinkCanBeKeptOrRefusedAndALoopIsAnError) {
    EXPECT_EQ(macPath("/Users/evil/final", FinalLink::keep), root / "Users/evil/final");
    EXPECT_EQ(macPath("/Users/evil/escape/Users/evil/final", FinalLink::keep),
              root / "Users/evil/final");
    EXPECT_EQ(read("/Users/evil/final", O_RDONLY | O_NOFOLLOW), "errno " + std::to_string(ELOOP));
    EXPECT_THROW(macPath("/Users/evil/loop/x"), tw::Error);
    EXPECT_EQ(read("/Users/evil/loop/x"), "errno " + std::to_string(ELOOP));
    EXPECT_EQ(read("relative"), "errno " + std::to_string(EINVAL));
}

TEST(MacPathsNoRoot, ResolvingWithoutARootThrows) {
    setMacRoot(std::nullopt);
    if (macRoot()) GTEST_SKIP() << "TIDEWARDEN_MAC_ROOT is set in this environment";
    EXPECT_THROW(macPath("/Library"), tw::Error);
}

}  // namespace
}  // namespace tw::platform
