#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/security/Requirement.hpp"
#include "platform/xpc/CodeVerdicts.hpp"
#include "platform/xpc/PeerCheck.hpp"

namespace tw::platform::xpc {
namespace {

ExecutableIdentity file(ino_t inode, std::int64_t changed = 100) {
    ExecutableIdentity id;
    id.device = 8;
    id.inode = inode;
    id.size = 4096;
    id.changedSeconds = changed;
    id.modifiedSeconds = changed;
    return id;
}

const std::string kRequirement = "identifier \"app.tidewarden.macos\"";
constexpr uid_t kUser = 501;
constexpr uid_t kOtherUser = 502;

TEST(CodeVerdictsTest, AVerdictIsFoundForTheSameFileAndRequirementOnly) {
    CodeVerdicts verdicts;
    verdicts.remember(kUser, file(1), kRequirement, {});
    verdicts.remember(kUser, file(2), kRequirement,
                      {"The code at /x was changed after it was signed"});

    auto one = verdicts.find(kUser, file(1), kRequirement);
    ASSERT_TRUE(one);
    EXPECT_FALSE(one->refusal);
    auto two = verdicts.find(kUser, file(2), kRequirement);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->refusal, "The code at /x was changed after it was signed");
    EXPECT_EQ(verdicts.hits(), 2u);

    // Anything else is judged anew: another requirement, and the same file changed in any way.
    EXPECT_FALSE(verdicts.find(kUser, file(1), "identifier \"app.tidewarden.helper\""));
    EXPECT_FALSE(verdicts.find(kUser, file(1, 101), kRequirement));
    auto grown = file(1);
    grown.size += 1;
    EXPECT_FALSE(verdicts.find(kUser, grown, kRequirement));
    auto touched = file(1);
    touched.changedNanoseconds = 1;
    EXPECT_FALSE(verdicts.find(kUser, touched, kRequirement));
    auto elsewhere = file(1);
    elsewhere.device = 9;
    EXPECT_FALSE(verdicts.find(kUser, elsewhere, kRequirement));
    EXPECT_EQ(verdicts.hits(), 2u);
}

TEST(CodeVerdictsTest, AFileChangedInPlaceTakesItsOldVerdictsPlace) {
    CodeVerdicts verdicts;
    verdicts.remember(kUser, file(1, 100), kRequirement, {});
    verdicts.remember(kUser, file(1, 200), kRequirement, {"The code at /x is not signed at all"});
    EXPECT_EQ(verdicts.size(), 1u);
    EXPECT_FALSE(verdicts.find(kUser, file(1, 100), kRequirement));
    EXPECT_TRUE(verdicts.find(kUser, file(1, 200), kRequirement));
}

// Each user's verdicts are that user's: another user's client finds none of them, and one user
// trying executable after executable neither makes the memory grow nor pushes out another
// user's verdicts.
TEST(CodeVerdictsTest, EachUserHoldsABoundedNumberAndCannotPushOutAnothersVerdicts) {
    CodeVerdicts verdicts;
    verdicts.remember(kOtherUser, file(1), kRequirement, {});
    EXPECT_FALSE(verdicts.find(kUser, file(1), kRequirement));
    for (ino_t i = 1; i <= CodeVerdicts::kRememberedPerUser; ++i)
        verdicts.remember(kUser, file(i), kRequirement, {});
    // The first file is in use; the second one is then the one used longest ago.
    EXPECT_TRUE(verdicts.find(kUser, file(1), kRequirement));
    for (ino_t i = 1000; i < 1000 + 3 * CodeVerdicts::kRemembered; ++i) {
        verdicts.remember(kUser, file(i), kRequirement, {"refused"});
        EXPECT_TRUE(verdicts.find(kUser, file(1), kRequirement));
    }
    EXPECT_EQ(verdicts.size(), CodeVerdicts::kRememberedPerUser + 1);
    EXPECT_FALSE(verdicts.find(kUser, file(2), kRequirement));
    EXPECT_TRUE(verdicts.find(kOtherUser, file(1), kRequirement));
    // Many users together are bounded too.
    for (uid_t user = 1000; user < 1000 + CodeVerdicts::kRemembered; ++user)
        verdicts.remember(user, file(1), kRequirement, {});
    EXPECT_EQ(verdicts.size(), CodeVerdicts::kRemembered);
}

// One hash of a user's code at a time, within the user's share for a minute, refilled as time
// passes; another user's hashing is neither held up nor counted.
TEST(CodeVerdictsTest, HashingIsOneAtATimePerUserAndWithinItsShareOfAMinute) {
    using namespace std::chrono_literals;
    CodeVerdicts verdicts;
    const auto now = std::chrono::steady_clock::now();
    auto turn = verdicts.hashTurn(kUser, now + 1s);
    ASSERT_TRUE(turn);
    EXPECT_FALSE(verdicts.hashTurn(kUser, std::chrono::steady_clock::now() + 50ms));
    auto others = verdicts.hashTurn(kOtherUser, now + 1s);
    ASSERT_TRUE(others);

    const std::uint64_t share = CodeVerdicts::kHashBytesPerMinute;
    EXPECT_TRUE(turn->spend(share / 2, now));
    EXPECT_TRUE(turn->spend(share / 2, now));
    EXPECT_FALSE(turn->spend(1 << 20, now));
    EXPECT_TRUE(others->spend(share, now));
    // Half a minute later half the share is back.
    EXPECT_FALSE(turn->spend(share / 2 + (1 << 20), now + 30s));
    EXPECT_TRUE(turn->spend(share / 2 - (1 << 20), now + 30s));
    // It never grows beyond one minute's share.
    EXPECT_FALSE(turn->spend(share + 1, now + 1h));

    // The turn comes free for the next hash when it ends, for a waiting one too.
    std::thread release([&] {
        std::this_thread::sleep_for(50ms);
        turn.reset();
    });
    EXPECT_TRUE(verdicts.hashTurn(kUser, std::chrono::steady_clock::now() + 5s));
    release.join();
}

// A client that leaves while its executable is read, and knocks again, must not cost a read each
// time: the verdict is on the file, and is kept whether or not the process waited for it.
TEST(CodeVerdictsTest, TheVerdictIsKeptWhenTheClientLeftBeforeItsCheckEnded) {
    // This test program, unsigned, is the client; the requirement is one it cannot satisfy.
    const auto requirement = security::Requirement::parse(kRequirement);
    auto check = [&](bool leave, CodeVerdicts& verdicts) {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        if (leave) ::close(ends[1]);
        auto peer = peerCredentials(ends[0]);
        EXPECT_TRUE(peer);
        auto verdict = checkPeerCode(ends[0], *peer, requirement, {}, &verdicts);
        ::close(ends[0]);
        if (!leave) ::close(ends[1]);
        return verdict;
    };
    CodeVerdicts stayed;
    auto verdict = check(false, stayed);
    if (verdict.kind != PeerVerdict::Kind::refused ||
        verdict.reason.find("is not signed at all") == std::string::npos) {
        GTEST_SKIP() << "This test program is not judged by its signature here: " << verdict.reason;
    }
    EXPECT_EQ(stayed.size(), 1u);

    CodeVerdicts left;
    EXPECT_EQ(check(true, left).kind, PeerVerdict::Kind::gone);
    ASSERT_EQ(left.size(), 1u);
    // Knocking again, it is refused from memory.
    EXPECT_EQ(check(false, left).kind, PeerVerdict::Kind::refused);
    EXPECT_EQ(left.hits(), 1u);
}

}  // namespace
}  // namespace tw::platform::xpc
