/*
 * Tests how absolute paths of a simulated Mac map onto a folder of the host, and when that folder
 * may be used at all. In turn come plain mapping both ways, finding the disk a program lies on,
 * links that lead out of the disk, the owners and permissions of the folders above it, and a disk
 * swapped while in use. The root given to setMacRoot is shared by the process, so tests that set
 * it clear it again or set it only in a forked child. The ownership tests skip unless run as root.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>

#include "platform/Error.hpp"
#include "platform/fs/MacPaths.hpp"
#include "support/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

class MacPathsTest : public ::testing::Test {
  protected:
    // Nothing in these tests creates this folder: plain mapping has to work without a disk being
    // there.
    void SetUp() override { setMacRoot(std::filesystem::path("/tmp/tw-root")); }
    void TearDown() override { setMacRoot(std::nullopt); }
};

TEST_F(MacPathsTest, ResolvesAbsoluteMacPathsUnderTheRoot) {
    EXPECT_EQ(
        macPath("/Library/Application Support/Tidewarden/state-changed"),
        std::filesystem::path("/tmp/tw-root/Library/Application Support/Tidewarden/state-changed"));
    EXPECT_EQ(macPath("/"), std::filesystem::path("/tmp/tw-root"));
    // A ".." is folded away as long as the path stays below the root: sbin and ".." cancel out,
    // leaving usr/bin/pmset.
    EXPECT_EQ(macPath("/usr/sbin/../bin/pmset"),
              std::filesystem::path("/tmp/tw-root/usr/bin/pmset"));
}

TEST_F(MacPathsTest, RefusesRelativePathsAndEscapes) {
    EXPECT_THROW(macPath("Library/x"), tw::Error);
    EXPECT_THROW(macPath(""), tw::Error);
    EXPECT_THROW(macPath("/../etc/passwd"), tw::Error);
    // The first ".." cancels Library and the second would climb above the root. That is an error
    // here, not held at "/" as a real system does.
    EXPECT_THROW(macPath("/Library/../../etc"), tw::Error);
}

TEST_F(MacPathsTest, MapsHostPathsBack) {
    EXPECT_EQ(toMacPath("/tmp/tw-root/Library/LaunchDaemons/x.plist"),
              "/Library/LaunchDaemons/x.plist");
    EXPECT_EQ(toMacPath("/tmp/tw-root"), "/");
    // A host path outside the root has no Mac path, which is an empty result and not an error.
    EXPECT_EQ(toMacPath("/tmp/elsewhere/file"), std::nullopt);
}

// A simulated Mac's disk with the application on it, as `macsim ctl init` and the run script
// leave it, and a folder of this machine beside it.
class MacRootHoldingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tw-holding-XXXXXX";
        // mkdtemp writes the chosen name over the Xs, so the pattern has to be a writable array
        // and holds the real folder afterwards.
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
        // A case may have changed the root's permissions, and remove_all needs the owner's to get
        // in. The error_code forms keep a root that is already gone from throwing here.
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(base, ec);
    }

    fs::path base;
    fs::path root;
    fs::path app;
};

TEST_F(MacRootHoldingTest, OnlyAnInitialisedMacOfATrustedOwnerHoldsTheProgram) {
    EXPECT_EQ(macRootHolding(app), root);
    // Nothing named x exists there: the answer comes from the path, with its ".." folded, and not
    // from the program file.
    EXPECT_EQ(macRootHolding(root / "Applications/Tidewarden.app/Contents/MacOS/../MacOS/x"), root);
    EXPECT_EQ(macRootHolding(base / "elsewhere/Tidewarden"), std::nullopt);
    // A relative path finds no Mac, even when its parts match the layout of one.
    EXPECT_EQ(macRootHolding("Applications/Tidewarden.app/Contents/MacOS/Tidewarden"),
              std::nullopt);

    // Each case spoils one thing on a good disk, so the empty result has a single cause.
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"no machine file: not an initialised Mac",
         [&] { fs::remove(root / ".macsim/machine.json"); }},
        {"the machine file is a link",
         [&] {
             // The link leads to a real file with the same content, so being a link is the only
             // thing left to refuse.
             fs::remove(root / ".macsim/machine.json");
             std::ofstream(base / "elsewhere/machine.json") << "{}";
             fs::create_symlink(base / "elsewhere/machine.json", root / ".macsim/machine.json");
         }},
        {"the state folder is a link",
         [&] {
             // The folder keeps its content and only moves away behind a link, so again the link
             // alone decides.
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
        // Every case gets a fresh disk under a new temporary name. The spoil functions reach root
        // and base through the fixture, so they see the new paths although they were created
        // before.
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
    // An empty value has to count as no Mac being named; only then does the child go by the place
    // it lies in.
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
        // To the host this link means its own "/", on the Mac it has to mean the root of the
        // simulated disk.
        fs::create_symlink("/", root / "Users/evil/escape");
        // Six steps up from a folder five levels below the host's "/", enough to reach it if the
        // host followed the link.
        fs::create_symlink("../../../../../..", root / "Users/evil/up");
        // The target is a host path that does exist. On the Mac the same path is looked up below
        // the root, where there is no such file.
        fs::create_symlink(base / "host/etc", root / "Users/evil/hostetc");
        fs::create_symlink("/etc/secret", root / "Users/evil/final");
        fs::create_symlink("loop", root / "Users/evil/loop");
        setMacRoot(root);
    }
    void TearDown() override {
        setMacRoot(std::nullopt);
        fs::remove_all(base);
    }
    // Gives the file's content, or the error number as text, so that an opened and a refused file
    // can be compared in the same way.
    std::string read(const std::string& macPath, int flags = O_RDONLY) {
        int fd = openMacFile(macPath, flags);
        if (fd < 0) return "errno " + std::to_string(errno);
        char buffer[16] = {};
        // One byte is kept back for the terminator; the contents used here fit easily. An empty
        // file or a failed read gives an empty string.
        auto n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        return std::string(buffer, n > 0 ? std::size_t(n) : 0);
    }

    fs::path base, root;
};

TEST_F(MacPathLinksTest, PathsResolveLinksInsideTheRootAndOpeningFollowsNone) {
    const std::string host = (base / "host").string();
    struct Case {
        std::string macPath;
        std::string expected;  // the host path below the root, or what opening reads
    };
    // A ".." in a link's target stops at the Mac's root, unlike one in the given path, which is
    // refused. So /Users/evil/up/etc/secret becomes etc/secret, and passing through `up` twice
    // changes nothing. Some expected paths name files that do not exist, since resolving does not
    // need them to.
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
        // Joining an absolute path would replace the root altogether, so the expected paths that
        // contain the host's folder start with "." and lexically_normal removes it again.
        EXPECT_EQ(macPath(c.macPath), (root / c.expected).lexically_normal());
        // Opened, no link is followed at all: not the host's file, nor the Mac's.
        EXPECT_EQ(read(c.macPath), "errno " + std::to_string(ELOOP));
    }
    EXPECT_EQ(read("/etc/secret"), "mac");
    // The ".." is folded before opening, and no folder on this path is a link.
    EXPECT_EQ(read("/etc/../etc/secret"), "mac");
}

TEST_F(MacPathLinksTest, AFinalLinkCanBeKeptOrRefusedAndALoopIsAnError) {
    EXPECT_EQ(macPath("/Users/evil/final", FinalLink::keep), root / "Users/evil/final");
    // Only the last link is kept: `escape` on the way is still resolved, and here it leads back to
    // the root.
    EXPECT_EQ(macPath("/Users/evil/escape/Users/evil/final", FinalLink::keep),
              root / "Users/evil/final");
    EXPECT_EQ(read("/Users/evil/final", O_RDONLY | O_NOFOLLOW), "errno " + std::to_string(ELOOP));
    // The link points at itself and never comes to an end, so resolving must give up with an error
    // instead of going round forever.
    EXPECT_THROW(macPath("/Users/evil/loop/x"), tw::Error);
    EXPECT_EQ(read("/Users/evil/loop/x"), "errno " + std::to_string(ELOOP));
    // Opening reports a bad path through errno, where macPath throws.
    EXPECT_EQ(read("relative"), "errno " + std::to_string(EINVAL));
}

// A Mac's disk somewhere below a folder of this test's, each folder on the way owned and
// opened to others as a case says, judged by root and by another user.
class TrustedPathTest : public ::testing::Test {
  protected:
    // Root can give files to this number and take it on without an account for it. The expected
    // messages below spell out 4242, so the two have to change together.
    static constexpr uid_t kOther = 4242;

    void SetUp() override {
        // Skipping leaves base empty, which is why TearDown checks it before removing anything.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to lay out folders of another user";
        char pattern[] = "/tmp/tw-trust-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = pattern;
        // mkdtemp makes the folder for its owner alone. The other user must be able to pass
        // through it, though not write to it, or every case would fail at this folder.
        ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    }
    void TearDown() override {
        std::error_code ec;
        if (!base.empty()) fs::remove_all(base, ec);
    }

    struct Folder {
        std::string path;  // below the base
        mode_t mode;
        uid_t owner;
    };
    void layOut(const std::vector<Folder>& folders) {
        for (const auto& f : folders) {
            const fs::path folder = base / f.path;
            // Makes one level only, so a list has to name a parent before its child.
            fs::create_directory(folder);
            ASSERT_EQ(::chown(folder.c_str(), f.owner, f.owner), 0);
            // Set after creation because the umask cuts down the mode a new folder gets; this way
            // it is exact, sticky bit included.
            ASSERT_EQ(::chmod(folder.c_str(), f.mode), 0);
        }
    }

    // What a process of `uid` makes of the Mac at `root`: "held", "none", or the refusal.
    static std::string judgedAs(uid_t uid, const fs::path& root) {
        int out[2];
        if (::pipe(out) != 0) return "no pipe";
        pid_t child = ::fork();
        if (child == 0) {
            ::close(out[0]);
            std::string answer;
            // Groups go first and the user last: without root the process could no longer change
            // its groups. Extra groups are dropped too, as they could grant access the user does
            // not have. For uid 0 the process stays root.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                ::setresuid(uid, uid, uid) != 0) {
                answer = "could not become the user";
            } else {
                try {
                    setMacRoot(root);
                    answer = holdMacRoot() ? "held" : "none";
                } catch (const MacRootRefused& refused) {
                    answer = refused.what();
                }
            }
            // Even a failed change of user is sent as an answer, where it matches no expected
            // text. _exit then ends the child without running the exit handlers or flushing the
            // output buffers it shares with the test program.
            [[maybe_unused]] auto n = ::write(out[1], answer.data(), answer.size());
            ::_exit(0);
        }
        ::close(out[1]);
        std::string answer;
        char buffer[512];
        // With the parent's own write end closed, read returns 0 once the child is gone. Waiting
        // for the child comes only after that, so a long answer cannot leave it stuck on a full
        // pipe.
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) answer.append(buffer, n);
        ::close(out[0]);
        ::waitpid(child, nullptr, 0);
        return answer;
    }

    // Names the disk by the path it was given as, so a root reached through a link appears under
    // the link's name.
    std::string refusal(const fs::path& root, const std::string& why) const {
        return "The simulated Mac's disk at " + root.string() + " cannot be trusted: " + why;
    }

    fs::path base;
};

TEST_F(TrustedPathTest, EveryFolderAboveTheDiskIsRootsOrTheUsersAndClosedToOthers) {
    const uid_t other = kOther;
    const std::string b = base.string();
    // Gives only the reason. The part that names the disk is added by `expected` in the loop
    // below.
    auto openFolder = [&](const std::string& folder, const std::string& who) {
        return "the folder " + b + "/" + folder + " above it can be changed by other users (" +
               who + "); take their write permission away (chmod go-w '" + b + "/" + folder +
               "') or move the Mac into a folder only you or root can change";
    };
    auto othersFolder = [&](const std::string& folder) {
        return "the folder " + b + "/" + folder +
               " above it belongs to user 4242, who could put another disk in its place; move "
               "the Mac into a folder that belongs to you or to root";
    };
    struct Case {
        const char* what;
        std::vector<Folder> folders;
        std::vector<std::pair<std::string, std::string>> links;  // link below the base, target
        std::string root;                                        // below the base
        std::string asRoot;                                      // "held", or why root refuses it
        std::string asOther;                                     // the same for user 4242
    };
    // Each folder above the disk must belong to root or to the user asking, and must not be
    // writable by group or others. A sticky folder is the exception, because there only the owner
    // of an entry, the owner of the folder or root can rename or remove it. So a/mac of root's in
    // a 01777 folder of root's is held, while the same disk below a/theirs, owned by 4242, is
    // refused to root and held for 4242.
    const std::vector<Case> cases = {
        {"root's folders, closed to others",
         {{"a", 0755, 0}, {"a/mac", 0755, 0}},
         {},
         "a/mac",
         "held",
         "held"},
        {"a folder above anyone may write to",
         {{"a", 0777, 0}, {"a/mac", 0755, 0}},
         {},
         "a/mac",
         openFolder("a", "anyone may write to it"),
         openFolder("a", "anyone may write to it")},
        {"a folder above its group may write to",
         {{"a", 0775, 0}, {"a/mac", 0755, 0}},
         {},
         "a/mac",
         openFolder("a", "its group may write to it"),
         openFolder("a", "its group may write to it")},
        {"a folder above belongs to the other user, who trusts it",
         {{"a", 0755, other}, {"a/mac", 0755, 0}},
         {},
         "a/mac",
         othersFolder("a"),
         "held"},
        {"a sticky shared folder holds a disk of root's",
         {{"a", 01777, 0}, {"a/mac", 0755, 0}},
         {},
         "a/mac",
         "held",
         "held"},
        {"a sticky shared folder holds a disk of the other user's, who may rename it",
         {{"a", 01777, 0}, {"a/mac", 0755, other}},
         {},
         "a/mac",
         refusal(base / "a/mac",
                 "it belongs to user 4242; use a Mac whose disk belongs to you "
                 "or to root"),
         "held"},
        {"a sticky shared folder holds a folder of the other user's, above the disk",
         {{"a", 01777, 0}, {"a/theirs", 0755, other}, {"a/theirs/mac", 0755, 0}},
         {},
         "a/theirs/mac",
         othersFolder("a/theirs"),
         "held"},
        {"a sticky folder of the other user's, who may remove anything in it",
         {{"a", 01777, other}, {"a/mac", 0755, 0}},
         {},
         "a/mac",
         othersFolder("a"),
         "held"},
        {"the disk itself open to its group",
         {{"a", 0755, 0}, {"a/mac", 0775, 0}},
         {},
         "a/mac",
         refusal(base / "a/mac",
                 "other users can change it (its group may write to it); take "
                 "their write permission away (chmod go-w '" +
                     b + "/a/mac')"),
         refusal(base / "a/mac",
                 "other users can change it (its group may write to it); take "
                 "their write permission away (chmod go-w '" +
                     b + "/a/mac')")},
        {"named through a link in a closed folder",
         {{"a", 0755, 0}, {"a/mac", 0755, 0}},
         {{"link", "a/mac"}},
         "link",
         "held",
         "held"},
        {"named through a link to a disk below an open folder",
         {{"open", 0777, 0}, {"open/mac", 0755, 0}},
         {{"link", b + "/open/mac"}},
         "link",
         openFolder("open", "anyone may write to it"),
         openFolder("open", "anyone may write to it")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share the names a, a/mac and link with different owners and modes, so whatever
        // the last one left is removed, while base itself stays.
        for (const auto& entry : fs::directory_iterator(base)) fs::remove_all(entry.path());
        layOut(c.folders);
        // A relative target such as a/mac counts from the folder the link lies in, which is the
        // base.
        for (const auto& [link, target] : c.links) fs::create_symlink(target, base / link);
        const fs::path root = base / c.root;
        auto expected = [&](const std::string& why) {
            // Reasons about the disk itself are already whole messages naming base/a/mac and pass
            // unchanged; reasons about a folder above still need the opening put in front.
            return why == "held" || why.starts_with("The simulated") ? why : refusal(root, why);
        };
        // Both judgements look at the same layout, so any difference between them comes from the
        // user alone.
        EXPECT_EQ(judgedAs(0, root), expected(c.asRoot));
        EXPECT_EQ(judgedAs(other, root), expected(c.asOther));
    }
}

// Anyone may leave a link in a sticky shared folder: one on the way to the disk is followed only
// when it is root's or the user's own; another user's is refused, naming it.
TEST_F(TrustedPathTest, ALinkInAStickySharedFolderIsFollowedOnlyWhenItIsRootsOrTheUsers) {
    const uid_t other = kOther;
    // The disk is root's and the shared folder is sticky, so it can be held by both users and only
    // the link is on trial. The closed folder is the counterpart, where the link's owner must not
    // matter.
    layOut({{"shared", 01777, 0}, {"shared/mac", 0755, 0}, {"closed", 0755, 0}});
    struct Case {
        const char* what;
        std::string link;  // below the base, pointing at shared/mac
        uid_t owner;
        std::string asRoot;   // "held", or why root refuses it
        std::string asOther;  // the same for user 4242
    };
    const std::string othersLink =
        "the link " + (base / "shared/link").string() +
        " on the way to it belongs to user 4242, who could point it at another disk; use the path "
        "it leads to, or a link of your own or of root";
    const std::vector<Case> cases{
        {"root's link in the shared folder", "shared/link", 0, "held", "held"},
        {"the other user's link in the shared folder", "shared/link", other, othersLink, "held"},
        // Only root can have put a link into a folder only root can change.
        {"a link of the other user's in a closed folder", "closed/link", other, "held", "held"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path link = base / c.link;
        // Removes the link and not the disk behind it, and does nothing when there is none yet.
        // The first two cases use the same name.
        fs::remove(link);
        fs::create_symlink(base / "shared/mac", link);
        // lchown changes the owner of the link itself; chown would follow it and give the disk to
        // that user.
        ASSERT_EQ(::lchown(link.c_str(), c.owner, c.owner), 0);
        auto expected = [&](const std::string& why) {
            // The refusal names the link as the disk's path, since that is what was passed as the
            // root.
            return why == "held" ? why : refusal(link, why);
        };
        EXPECT_EQ(judgedAs(0, link), expected(c.asRoot));
        EXPECT_EQ(judgedAs(other, link), expected(c.asOther));
    }
}

TEST_F(TrustedPathTest, ARefusedDiskIsNeitherResolvedNorOpenedNorFoundByAProgramOnIt) {
    // The open folder is the one thing wrong with this layout, as the chmod at the end of the test
    // shows.
    layOut({{"open", 0777, 0}, {"open/mac", 0755, 0}, {"open/mac/.macsim", 0755, 0}});
    const fs::path root = base / "open/mac";
    std::ofstream(root / ".macsim/machine.json") << "{}";
    fs::create_directories(root / "Applications");
    std::ofstream(root / "Applications/Tidewarden") << "program";
    setMacRoot(root);
    EXPECT_THROW(holdMacRoot(), MacRootRefused);
    EXPECT_THROW(macPath("/.macsim/machine.json"), MacRootRefused);
    // Opening does not throw for a refused disk but returns -1 with EACCES, and errno has to be
    // read before another call changes it.
    EXPECT_EQ(openMacFile("/.macsim/machine.json", O_RDONLY), -1);
    EXPECT_EQ(errno, EACCES);
    try {
        readMacFile("/.macsim/machine.json");
        ADD_FAILURE() << "read from a disk that cannot be trusted";
    } catch (const tw::Error& e) {
        // Reading throws the general error: the Mac path comes first, then the same reason that
        // holdMacRoot gives.
        EXPECT_EQ(std::string(e.what()),
                  "Could not read /.macsim/machine.json on the simulated Mac: " +
                      refusal(root, "the folder " + (base / "open").string() +
                                        " above it can be changed by other users (anyone may "
                                        "write to it); take their write permission away (chmod "
                                        "go-w '" +
                                        (base / "open").string() +
                                        "') or move the Mac into a folder only you or root can "
                                        "change"));
    }
    // A refused disk has no owner to report, which is an empty result and not an exception.
    EXPECT_EQ(macRootOwner(), std::nullopt);
    setMacRoot(std::nullopt);
    // A program lying on a refused disk finds no Mac, again without an exception.
    EXPECT_EQ(macRootHolding(root / "Applications/Tidewarden"), std::nullopt);
    // Closing the folder to others is enough: the same disk is now found from the same path.
    ASSERT_EQ(::chmod((base / "open").c_str(), 0755), 0);
    EXPECT_EQ(macRootHolding(root / "Applications/Tidewarden"), root);
}

// Whoever may move the disk away and put another in its place (root, the user themselves) does
// not get this program to use the other one: files open beneath the disk first taken hold of,
// and a path that would name the other one is refused.
TEST(MacDiskHold, ADiskSwappedAfterItWasTakenHoldOfIsNotFollowed) {
    tw::testing::TempDir dir;
    const fs::path root = dir.path() / "mac";
    tw::testing::writeFile(root / "etc/owner", "original");
    setMacRoot(root);
    // From here on the folder itself is held and not just its name, which is what the renames
    // below put to the test.
    ASSERT_TRUE(holdMacRoot());
    EXPECT_EQ(macPath("/etc/owner"), root / "etc/owner");
    // The test made the disk, so its owner is the user running it.
    EXPECT_EQ(macRootOwner(), ::geteuid());

    // The held folder lives on under another name, while a different disk with other content takes
    // over the old one.
    fs::rename(root, dir.path() / "moved");
    tw::testing::writeFile(root / "etc/owner", "planted");
    // Reading starts from the held folder, so it still finds the first disk's file although the
    // path now leads to the second.
    EXPECT_EQ(readMacFile("/etc/owner"), "original");
    try {
        // A path works by name only, and whoever used it would reach the new disk, so it is
        // refused instead of returned.
        macPath("/etc/owner");
        ADD_FAILURE() << "a path to the disk put in its place";
    } catch (const MacRootRefused& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The simulated Mac's disk at " + root.string() +
                      " was moved away or replaced while this program ran; start the program "
                      "again to use what is there now");
    }
    // Moved away with nothing in its place: the same.
    fs::rename(root, dir.path() / "planted");
    EXPECT_EQ(readMacFile("/etc/owner"), "original");
    EXPECT_THROW(macPath("/etc/owner"), MacRootRefused);

    // A disk removed and laid out again at its path is taken afresh, judged as the first was.
    fs::remove_all(dir.path() / "moved");
    // The held disk was deleted just before, not merely moved. That makes the difference: the disk
    // now at the root's path is accepted, and both reading and resolving use it.
    fs::rename(dir.path() / "planted", root);
    EXPECT_EQ(readMacFile("/etc/owner"), "planted");
    EXPECT_EQ(macPath("/etc/owner"), root / "etc/owner");
    setMacRoot(std::nullopt);
}

TEST(MacPathsNoRoot, ResolvingWithoutARootThrows) {
    setMacRoot(std::nullopt);
    // Clearing the root can still leave one named by the environment, and then there is no
    // rootless state to test.
    if (macRoot()) GTEST_SKIP() << "TIDEWARDEN_MAC_ROOT is set in this environment";
    EXPECT_THROW(macPath("/Library"), tw::Error);
}

}  // namespace
}  // namespace tw::platform
