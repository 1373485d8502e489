/*
 * Tests how the helper replaces its own installed program with one named by path. A test writes
 * programs onto the simulated Mac's disk, starts the service, sends the path through update() and
 * then looks at the reply, the installed file, the staging file beside it and the recorded exits.
 * Refusals run as a table in which an entry prepares its own file and names the sentence expected
 * back. The programs are put in place before the service starts, and time moves only when a test
 * advances it, so the delayed restart can be checked to the millisecond.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "HelperFixture.hpp"
#include "platform/MacUsers.hpp"
#include "platform/security/CodeSignature.hpp"
#include "shared/HelperConstants.hpp"

namespace tw::helper::testing {
namespace {

namespace HC = shared::HelperConstants;
namespace security = platform::security;

constexpr std::string_view kNewHelper =
    "/Applications/Tidewarden.app/Contents/Library/LaunchServices/app.tidewarden.helper";
constexpr std::string_view kOurTeam = "TEAM123456";

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, the same as an
// empty file.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed at the
// end of the statement and the bytes are on disk before anyone signs or reads them.
void writeFile(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// Starts each test with a known program at the installed path, so a refusal can be told by that
// text still being there. macFile is made public because the refusal cases call it from lambdas
// outside the class.
class SelfUpdateTest : public HelperTest {
  public:
    using HelperTest::macFile;

  protected:
    void SetUp() override {
        HelperTest::SetUp();
        writeFile(installed(), "the helper that runs now");
    }

    std::filesystem::path installed() { return macFile(HC::helperPath); }
    // The name is spelled out here instead of being asked of the service. The checks for a
    // leftover mean something only while the helper stages its copy under this same name.
    std::filesystem::path staging() { return installed().string() + ".new"; }

  public:
    // Puts a program at `macPath`, signed as asked.
    std::filesystem::path program(std::string_view macPath, std::string_view contents,
                                  const std::optional<std::string>& team,
                                  std::string identifier = "app.tidewarden.helper",
                                  bool trusted = true) {
        auto path = macFile(macPath);
        writeFile(path, contents);
        if (team) {
            // Both identities get the same team name, so with `trusted` false the signature
            // differs only in who vouches for it. Without a team the file stays unsigned.
            const auto& identity = trusted ? disk_.developer(*team) : disk_.stranger(*team);
            security::signFile(path, identifier, &identity);
        }
        return path;
    }

    // A folder of this machine beside the Mac's disk.
    const std::filesystem::path& outsideTheMac() const { return disk_.scratch(); }

  protected:
    // Gives back the service's answer: nullopt when the update was accepted, otherwise the
    // sentence that says why not.
    std::optional<std::string> update(std::string path) {
        return call([&](HelperService& s, Reply r) { s.updateFromPath(1, path, std::move(r)); });
    }
};

TEST_F(SelfUpdateTest, SwapsInTheNewHelperRepliesAndExitsHalfASecondLaterAfterRestoring) {
    auto source = program(kNewHelper, "the next helper", std::string(kOurTeam));
    started();
    // Leaves a changed switch behind, so that the restart has something to restore.
    ASSERT_EQ(inhibit(true), std::nullopt);
    EXPECT_EQ(update(std::string(kNewHelper)), std::nullopt);

    EXPECT_EQ(readAll(installed()), readAll(source));
    struct stat st {};
    ASSERT_EQ(::stat(installed().c_str(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits too, so a stray one fails the test. 0544
    // lets the owner read and run the file and others only read it; nobody may write it.
    EXPECT_EQ(st.st_mode & 07777, 0544u);
    EXPECT_EQ(st.st_uid, platform::macRootUid());
    EXPECT_FALSE(exists(staging()));
    EXPECT_TRUE(log_.contains("helper replaced; restarting into the new version"));

    // The reply went out; the restart waits half a second.
    advance(499ms);
    // One millisecond before the delay ends, neither the exit nor the restoring may have happened.
    // The next millisecond must bring both.
    EXPECT_TRUE(fake_->get(&FakePlatform::exits).empty());
    EXPECT_TRUE(switches().chargingInhibited);
    advance(1ms);
    // Comparing the whole list checks that there was exactly one exit as well as its code.
    EXPECT_EQ(fake_->get(&FakePlatform::exits), std::vector<int>{0});
    EXPECT_FALSE(switches().chargingInhibited);
}

struct RefusalCase {
    // Also becomes the test's name through the generator at the end of the table, so it must be
    // unique and hold only letters, digits or underscores.
    std::string name;
    // Prepares the file and answers the path sent.
    std::function<std::string(SelfUpdateTest&)> prepare;
    std::string sentence;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class SelfUpdateRefusalTest : public SelfUpdateTest,
                              public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SelfUpdateRefusalTest, RefusesLeavesTheInstalledHelperAndNoStagingFile) {
    const auto& c = GetParam();
    auto path = c.prepare(*this);
    // A leftover of an update that was cut short goes too.
    writeFile(staging(), "leftover");
    // The leftover is written before the start, so the test holds whether starting or refusing is
    // what removes it.
    started();
    EXPECT_EQ(update(path), c.sentence);
    EXPECT_EQ(readAll(installed()), "the helper that runs now");
    EXPECT_FALSE(exists(staging()));
    // Twice the restart delay, so an exit scheduled by mistake would show up here.
    advance(1s);
    EXPECT_TRUE(fake_->get(&FakePlatform::exits).empty());
}

// Returns the path as the Mac sees it, not the host path that program() gives, because the service
// is sent Mac paths.
std::string signedBy(SelfUpdateTest& t, std::optional<std::string> team,
                     std::string identifier = "app.tidewarden.helper", bool trusted = true) {
    t.program(kNewHelper, "the next helper", team, std::move(identifier), trusted);
    return std::string(kNewHelper);
}

// The two groups of refusals: the first is for a path or file that cannot be used, the second for
// a usable file whose signature does not satisfy the helper.
const std::string kNotReadable = "The new helper isn't a readable file";
const std::string kNotOurs = "The new helper isn't signed by Tidewarden's developer";

INSTANTIATE_TEST_SUITE_P(
    Refusals, SelfUpdateRefusalTest,
    ::testing::Values(
        RefusalCase{"RelativePath",
                    [](SelfUpdateTest& t) {
                        signedBy(t, std::string(kOurTeam));
                        // Drops the leading slash. The file itself is properly signed, so only the
                        // relative path can be the reason.
                        return std::string(kNewHelper.substr(1));
                    },
                    kNotReadable},
        RefusalCase{"Folder",
                    [](SelfUpdateTest& t) {
                        std::filesystem::create_directories(t.macFile("/Applications/Folder"));
                        return std::string("/Applications/Folder");
                    },
                    kNotReadable},
        RefusalCase{"SymbolicLink",
                    [](SelfUpdateTest& t) {
                        signedBy(t, std::string(kOurTeam));
                        // The target would be accepted under its own path, so the refusal comes
                        // from the link.
                        std::filesystem::create_symlink(t.macFile(kNewHelper),
                                                        t.macFile("/Applications/link"));
                        return std::string("/Applications/link");
                    },
                    kNotReadable},
        RefusalCase{"Missing", [](SelfUpdateTest&) { return std::string("/Applications/nothing"); },
                    kNotReadable},
        RefusalCase{"Empty",
                    [](SelfUpdateTest& t) {
                        // The file is unsigned as well, yet the expected answer is the unreadable
                        // one: the size is judged before the signature.
                        t.program("/Applications/empty", "", std::nullopt);
                        return std::string("/Applications/empty");
                    },
                    kNotReadable},
        RefusalCase{"SixtyFourMebibytes",
                    [](SelfUpdateTest& t) {
                        auto path = t.program("/Applications/huge", "x", std::nullopt);
                        // Grows the one byte to 67,108,864 bytes without writing them out. The
                        // file is exactly 64 MiB, which pins the limit as exclusive.
                        std::filesystem::resize_file(path, 64u * 1024 * 1024);
                        return std::string("/Applications/huge");
                    },
                    kNotReadable},
        RefusalCase{"LeavesTheMacsDisk",
                    [](SelfUpdateTest&) { return std::string("/../../etc/passwd"); }, kNotReadable},
        // A link in the middle that points at "/" leads to the Mac's own "/", as in a chroot, so a
        // helper signed by us but lying outside the Mac's disk is not found there.
        RefusalCase{"LinkOutOfTheMacsDisk",
                    [](SelfUpdateTest& t) {
                        auto outside = t.outsideTheMac() / "app.tidewarden.helper";
                        std::filesystem::copy_file(t.macFile(signedBy(t, std::string(kOurTeam))),
                                                   outside);
                        std::filesystem::create_directories(t.macFile("/Users/evil"));
                        std::filesystem::create_symlink("/", t.macFile("/Users/evil/escape"));
                        // `outside` is absolute, so a scratch file /tmp/x/helper would be sent as
                        // /Users/evil/escape/tmp/x/helper. Followed on the host, the link would
                        // reach the signed copy.
                        return "/Users/evil/escape" + outside.string();
                    },
                    kNotReadable},
        RefusalCase{"AnotherTeam",
                    [](SelfUpdateTest& t) { return signedBy(t, std::string("OTHERTEAM1")); },
                    kNotOurs},
        RefusalCase{"AnotherIdentifier",
                    [](SelfUpdateTest& t) {
                        // The right team is not enough: another program of the same developer must
                        // not become the helper.
                        return signedBy(t, std::string(kOurTeam), "app.tidewarden.macos");
                    },
                    kNotOurs},
        RefusalCase{"OurTeamNameFromAnUntrustedAuthority",
                    [](SelfUpdateTest& t) {
                        return signedBy(t, std::string(kOurTeam), "app.tidewarden.helper", false);
                    },
                    kNotOurs},
        RefusalCase{"Unsigned", [](SelfUpdateTest& t) { return signedBy(t, std::nullopt); },
                    kNotOurs},
        RefusalCase{"ChangedAfterSigning",
                    [](SelfUpdateTest& t) {
                        auto path = signedBy(t, std::string(kOurTeam));
                        auto host = t.macFile(path);
                        auto bytes = readAll(host);
                        // Flips one bit after signing, so the contents no longer match what the
                        // signature covers.
                        bytes[0] ^= 1;
                        writeFile(host, bytes);
                        return path;
                    },
                    kNotOurs}),
    [](const auto& info) { return info.param.name; });

TEST_F(SelfUpdateTest, HelperWithoutADeveloperSignatureNeverUpdatesItself) {
    // Takes away the running helper's own team, which leaves it nothing to hold a new program
    // against, however well that one is signed.
    fake_->team = std::nullopt;
    program(kNewHelper, "the next helper", std::string(kOurTeam));
    started();
    EXPECT_EQ(update(std::string(kNewHelper)),
              "This helper has no developer signature; reinstall it with your password");
    // Refused before the new file is even looked at.
    EXPECT_EQ(update("relative"),
              "This helper has no developer signature; reinstall it with your password");
    EXPECT_EQ(readAll(installed()), "the helper that runs now");
}

TEST_F(SelfUpdateTest, StagingThatCannotBeCreatedIsReported) {
    program(kNewHelper, "the next helper", std::string(kOurTeam));
    // Staging happens beside the installed helper, so without that folder the copy has nowhere to
    // go.
    std::filesystem::remove_all(installed().parent_path());
    started();
    EXPECT_EQ(update(std::string(kNewHelper)), "Couldn't stage the new helper");
}

TEST_F(SelfUpdateTest, SwapThatFailsNamesTheReasonAndRemovesTheStagedFile) {
    program(kNewHelper, "the next helper", std::string(kOurTeam));
    std::filesystem::remove(installed());
    // A non-empty folder now stands at the installed path. Staging beside it still works, but
    // renaming a file over a folder fails with EISDIR, which is the reason quoted in the reply.
    std::filesystem::create_directories(installed() / "in-the-way");
    started();
    EXPECT_EQ(update(std::string(kNewHelper)), "Couldn't swap in the new helper (Is a directory)");
    EXPECT_FALSE(exists(staging()));
    EXPECT_TRUE(std::filesystem::is_directory(installed()));
}

}  // namespace
}  // namespace tw::helper::testing
