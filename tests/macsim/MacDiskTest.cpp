#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "macsim/MacDisk.hpp"
#include "macsim/profiles/MacProfile.hpp"

namespace tw::macsim {
namespace {

namespace fs = std::filesystem;

// The disk carries a Mac's modes, also where an older layout left folders open to everyone:
// another user must not be able to rename the daemon's socket and put their own in its place.
TEST(MacDiskTest, FoldersGetTheMacsModes) {
    char pattern[] = "/tmp/tw-disk-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "var/run");
    fs::permissions(root / "var/run", fs::perms::all, fs::perm_options::replace);
    fs::permissions(root, fs::perms::all, fs::perm_options::replace);

    installMacDisk(root, *findProfile(profiles::appleSilicon), std::nullopt);

    struct Case {
        std::string macPath;
        mode_t mode;
    };
    const Case cases[] = {
        {"/var/run", 0755},
        {"/Library/LaunchDaemons", 0755},
        {"/Library/PrivilegedHelperTools", 01755},
        {"/Library/Application Support", 0755},
        {"/usr/sbin", 0755},
        {"/tmp", 01777},
        {"/Users/Shared", 01777},
        {"/.macsim", 0755},
    };
    for (const auto& c : cases) {
        struct stat st {};
        ASSERT_EQ(::stat((root / c.macPath.substr(1)).c_str(), &st), 0) << c.macPath;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.macPath;
        EXPECT_EQ(st.st_uid, ::geteuid()) << c.macPath;
    }
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the root loses write access for others, nothing more";
    fs::remove_all(root);
}

}  // namespace
}  // namespace tw::macsim
