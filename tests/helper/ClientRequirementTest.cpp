/*
 * Checks which code-signing requirement the helper uses to admit clients. Each file case writes a
 * candidate requirement to disk with a chosen mode and owner, then loads it once as a helper with
 * a team and once as one without. A file that is accepted comes back trimmed. A rejected or absent
 * one gives the requirement for the helper's own team, or nothing when it has no team. The final
 * test parses that team requirement and evaluates it against described programs.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "helper/ClientRequirement.hpp"
#include "platform/MacUsers.hpp"
#include "platform/security/Requirement.hpp"
#include "support/SignedMac.hpp"

namespace tw::helper {
namespace {

namespace fs = std::filesystem;

// These strings are built at start-up in the order they are declared, so each must stay below the
// ones it is made from.
const std::string kTeam = "TEAM123456";
const std::string kTeamFile =
    R"(identifier "app.tidewarden.macos" and anchor apple generic and certificate leaf[subject.OU] = "TEAM123456")";
const std::string kHash = "0123456789abcdef0123456789abcdef01234567";
// The quote after H belongs to the text, since the raw literal ends only at the parenthesis and
// quote that follow. The closing quote of the hash is therefore added by hand after kHash.
const std::string kHashFile = R"(identifier "app.tidewarden.macos" and cdhash H")" + kHash + "\"";
const std::string kHashChoiceFile = R"(identifier "app.tidewarden.macos" and (cdhash H")" + kHash +
                                    R"(" or cdhash H"89abcdef0123456789abcdef0123456789abcdef"))";
const std::string kOurDefault = kTeamFile;

struct FileCase {
    std::string name;
    std::optional<std::string> contents;  // none: no file
    // The default mode is 0644: the group and others may read the file, but only its owner may
    // write to it.
    fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                     fs::perms::others_read;
    bool ownedByRoot = true;
    std::optional<std::string> withTeam;                    // what a helper with a team uses
    // Empty by default, because without a team there is nothing to fall back on. Only the cases
    // that pin nothing but code hashes set it.
    std::optional<std::string> withoutTeam = std::nullopt;  // what a helper without one uses
};
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientRequirementTest : public ::testing::TestWithParam<FileCase> {
  protected:
    // The root uid is shared by the whole process, so the override is cleared after each case.
    // Otherwise the NotRoots case would change who counts as root for later tests.
    ~ClientRequirementTest() override { platform::setMacRootUid(std::nullopt); }
    testing::SignedMac disk_;
};

TEST_P(ClientRequirementTest, UsesOnlyARequirementThatPinsTheApplicationsSigner) {
    const auto& c = GetParam();
    auto file = disk_.root() / "client-requirement";
    if (c.contents) {
        std::ofstream(file, std::ios::binary) << *c.contents;
        // Set explicitly after the file exists, so that the umask of the test run cannot alter the
        // mode under test.
        fs::permissions(file, c.mode);
    }
    // A file we own stops being root's when someone else plays the Mac's root user.
    if (!c.ownedByRoot) platform::setMacRootUid(::geteuid() + 1);
    EXPECT_EQ(loadClientRequirement(file, kTeam), c.withTeam);
    // The same file is read again without a team. A requirement that relies on the team, such as
    // kTeamFile, now gives nothing, while one that pins only code hashes still comes back.
    EXPECT_EQ(loadClientRequirement(file, std::nullopt), c.withoutTeam);
}

// C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte, so the text is invalid
// although the requirement before it is well formed.
const std::string kNotUtf8 = kTeamFile + " \xC3\x28";
// The identifier stands outside the parentheses and so applies to both alternatives. Inside, "and"
// binds tighter than "or", which makes the choice either the hash, or the Apple anchor together
// with the team.
const std::string kIdentifierAndAChoiceOfPins =
    R"(identifier "app.tidewarden.macos" and (cdhash H")" + kHash +
    R"(" or anchor apple generic and certificate leaf[subject.OU] = "TEAM123456"))";
// There are no parentheses here, so "anchor apple generic" forms an alternative of its own, with
// neither the identifier nor a particular signer. The hash in the first alternative does not make
// up for that, and the whole file is refused.
const std::string kHashOrAnythingSigned =
    R"(identifier "app.tidewarden.macos" and cdhash H")" + kHash + R"(" or anchor apple generic)";

INSTANTIATE_TEST_SUITE_P(
    Files, ClientRequirementTest,
    ::testing::Values(
        FileCase{.name = "Missing", .contents = std::nullopt, .withTeam = kOurDefault},
        FileCase{.name = "PinsTheTeam", .contents = kTeamFile, .withTeam = kTeamFile},
        FileCase{.name = "TrailingLineEndIsTrimmed",
                 .contents = "  " + kTeamFile + "\n",
                 .withTeam = kTeamFile},
        FileCase{.name = "PinsACodeHash",
                 .contents = kHashFile,
                 .withTeam = kHashFile,
                 .withoutTeam = kHashFile},
        FileCase{.name = "PinsAChoiceOfCodeHashes",
                 .contents = kHashChoiceFile + "\r\n",
                 .withTeam = kHashChoiceFile,
                 .withoutTeam = kHashChoiceFile},
        FileCase{.name = "GroupWritable",
                 .contents = kHashFile,
                 .mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::group_write | fs::perms::others_read,
                 .withTeam = kOurDefault},
        FileCase{.name = "WritableByOthers",
                 .contents = kHashFile,
                 .mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write,
                 .withTeam = kOurDefault},
        FileCase{.name = "NotRoots",
                 .contents = kHashFile,
                 .ownedByRoot = false,
                 .withTeam = kOurDefault},
        FileCase{.name = "NotUtf8", .contents = kNotUtf8, .withTeam = kOurDefault},
        FileCase{.name = "AnotherProgram",
                 .contents = R"(identifier "app.tidewarden.helper" and cdhash H")" + kHash + "\"",
                 .withTeam = kOurDefault},
        FileCase{.name = "IdentifierLookalike",
                 .contents = R"(identifier "app.tidewarden.macosx" and cdhash H")" + kHash + "\"",
                 .withTeam = kOurDefault},
        // Anyone can claim an identifier: it never admits a client on its own.
        FileCase{.name = "IdentifierOnly",
                 .contents = R"(identifier "app.tidewarden.macos")",
                 .withTeam = kOurDefault},
        FileCase{
            .name = "Malformed",
            .contents = R"(identifier "app.tidewarden.macos" and certificate leaf[subject.OU] = ")",
            .withTeam = kOurDefault},
        // Every alternative must pin the signer: one that does not admits anything it names.
        FileCase{.name = "HashOrAnythingSigned",
                 .contents = kHashOrAnythingSigned,
                 .withTeam = kOurDefault},
        FileCase{.name = "HashOrIdentifierOnly",
                 .contents = R"(identifier "app.tidewarden.macos" and cdhash H")" + kHash +
                             R"(" or identifier "app.tidewarden.macos")",
                 .withTeam = kOurDefault},
        FileCase{.name = "HashOrTeamWithoutAnchor",
                 .contents = kHashFile + R"( or identifier "app.tidewarden.macos" and )"
                                         R"(certificate leaf[subject.OU] = "X")",
                 .withTeam = kOurDefault},
        FileCase{.name = "AnAlternativeWithoutTheIdentifier",
                 .contents = kHashFile + R"( or cdhash H")" + kHash + "\"",
                 .withTeam = kOurDefault},
        // A team pins the signer only for a helper that has a team of its own to trust it by.
        FileCase{.name = "HashOrTeam",
                 .contents = kHashFile + " or " + kTeamFile,
                 .withTeam = kHashFile + " or " + kTeamFile},
        FileCase{.name = "IdentifierAndAChoiceOfPins",
                 .contents = kIdentifierAndAChoiceOfPins,
                 .withTeam = kIdentifierAndAChoiceOfPins}),
    [](const auto& info) { return info.param.name; });

// Evaluates the fallback requirement itself, with the identifier and the hash the same for all
// three programs, so that only the signer decides.
TEST(ClientRequirement, DefaultAdmitsOnlyOurDevelopersApplication) {
    auto requirement = platform::security::Requirement::parse(teamRequirement(kTeam));
    platform::security::CodeFacts app{"app.tidewarden.macos", kTeam, kHash, kTeam, true};
    EXPECT_TRUE(requirement.isSatisfiedBy(app));
    auto impostor = app;
    // Both team fields change together, as they would for a program signed by another developer.
    // The matching identifier must not be enough.
    impostor.teamIdentifier = impostor.leafOrganizationalUnit = "OTHERTEAM1";
    EXPECT_FALSE(requirement.isSatisfiedBy(impostor));
    // Claims the right identifier but has no team and no signing certificate behind it, so the
    // anchor and the team conditions both fail.
    platform::security::CodeFacts unsignedClaim{"app.tidewarden.macos", std::nullopt, kHash,
                                                std::nullopt, false};
    EXPECT_FALSE(requirement.isSatisfiedBy(unsignedClaim));
}

}  // namespace
}  // namespace tw::helper
