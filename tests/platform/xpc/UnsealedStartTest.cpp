/*
 * Checks how a process's start is judged sealed or not, and which reason is given when it is not.
 * unsealedStartIn() takes the raw auxiliary vector, which auxv() builds here, while
 * process::unsealedStart() takes values already read from it together with the executable's group.
 * Both return no value for a sealed start and the reason as text otherwise. The last test feeds in
 * the real vector of the test process.
 */
#include <gtest/gtest.h>
#include <sys/auxv.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/SealedStart.hpp"
#include "platform/xpc/PeerCheck.hpp"

namespace tw::platform::xpc {
namespace {

// An auxiliary vector as the kernel lays it out: pairs of machine words.
std::string auxv(const std::vector<std::pair<unsigned long, unsigned long>>& entries) {
    // Adds no end marker of its own, so a case has to list AT_NULL itself and can leave it out to
    // imitate a record cut short.
    std::string bytes;
    for (const auto& [type, value] : entries) {
        // Appended with an explicit length, because the words contain zero bytes that would end a
        // C string.
        bytes.append(reinterpret_cast<const char*>(&type), sizeof type);
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    return bytes;
}

TEST(UnsealedStartTest, OnlyAStartGivenTheExecutablesGroupInSecureModeIsSealed) {
    const std::string unreadable = "the kernel's record of its start cannot be read";
    const std::string notSecure =
        "the kernel did not start it in secure-execution mode (its executable grants no group, or "
        "it was started with no new privileges allowed)";
    const std::string traced =
        "the kernel did not grant its executable's group as it started (it was traced as it "
        "started)";
    struct Case {
        const char* what;
        std::string record;
        // Empty means sealed; otherwise the whole text has to match.
        std::optional<std::string> why;
    };
    // A sealed start needs AT_SECURE 1 and an effective group that differs from the real one, as
    // with 65534 against 1000. With AT_SECURE 0 the missing secure mode is reported, even though
    // the groups are equal too. A missing entry is not taken as zero: it makes the record
    // unreadable, and so does a missing AT_NULL. The user entries are not needed, as the later
    // cases show.
    const std::vector<Case> cases{
        {"sealed",
         auxv({{AT_UID, 1000},
               {AT_EUID, 1000},
               {AT_GID, 1000},
               {AT_EGID, 65534},
               {AT_SECURE, 1},
               {AT_NULL, 0}}),
         std::nullopt},
        {"an ordinary start, or one with no new privileges allowed",
         auxv({{AT_GID, 1000}, {AT_EGID, 1000}, {AT_SECURE, 0}, {AT_NULL, 0}}), notSecure},
        {"under a tracer: marked secure, but the group was not given",
         auxv({{AT_GID, 1000}, {AT_EGID, 1000}, {AT_SECURE, 1}, {AT_NULL, 0}}), traced},
        {"without the secure entry", auxv({{AT_GID, 1000}, {AT_EGID, 65534}, {AT_NULL, 0}}),
         unreadable},
        {"cut off before its end", auxv({{AT_GID, 1000}, {AT_EGID, 65534}, {AT_SECURE, 1}}),
         unreadable},
        {"entries after the end do not count",
         auxv({{AT_GID, 1000}, {AT_NULL, 0}, {AT_EGID, 65534}, {AT_SECURE, 1}}), unreadable},
        {"empty", "", unreadable},
    };
    for (const auto& c : cases) {
        // The cases share one test, so this names the failing one.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(unsealedStartIn(c.record), c.why);
    }
}

// A user whose own group is the one the executable grants gains no group by starting it: that
// start is never sealed, and what is said of it names the group, not a tracer or a missing grant.
TEST(UnsealedStartTest, AUserWhoseOwnGroupTheExecutableGrantsIsToldSo) {
    const std::string ownGroup =
        "its user's own group is 65534, the group its executable grants, "
        "so starting it changes no group";
    struct Case {
        const char* what;
        // Written as secure mode, real group, effective group: {true, 1000, 65534} is the sealed
        // start.
        process::StartRecord record;
        std::optional<gid_t> executableGroup;
        std::optional<std::string> why;
    };
    // The own-group reason has to win over the others: {true, 65534, 65534} has equal groups in
    // secure mode and would otherwise be put down to a tracer, and {false, 65534, 65534} to a
    // missing grant.
    const std::vector<Case> cases{
        {"an ordinary start of that user", {false, 65534, 65534}, 65534, ownGroup},
        {"that user under a tracer", {true, 65534, 65534}, 65534, ownGroup},
        {"another user, sealed", {true, 1000, 65534}, 65534, std::nullopt},
        {"another user, not sealed",
         {false, 1000, 1000},
         65534,
         "the kernel did not start it in secure-execution mode (its executable grants no group, "
         "or it was started with no new privileges allowed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(process::unsealedStart(c.record, c.executableGroup), c.why);
    }
}

// Runs the parser on a vector the kernel wrote, not one built by auxv(). Which reason comes back
// is left open, since that depends on how the test was started.
TEST(UnsealedStartTest, ThisTestWasNotStartedSealed) {
    std::ifstream in("/proc/self/auxv", std::ios::binary);
    const std::string record{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(unsealedStartIn(record), std::nullopt);
}

}  // namespace
}  // namespace tw::platform::xpc
