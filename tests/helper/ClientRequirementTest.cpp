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

const std::string kTeam = "TEAM123456";
const std::string kTeamFile =
    R"(identifier "app.tidewarden.macos" and anchor apple generic and certificate leaf[subject.OU] = "TEAM123456")";
const std::string kHash = "0123456789abcdef0123456789abcdef01234567";
const std::string kHashFile = R"(identifier "app.tidewarden.macos" and cdhash H")" + kHash + "\"";
const std::string kHashChoiceFile = R"(identifier "app.tidewarden.macos" and (cdhash H")" + kHash +
                                    R"(" or cdhash H"89abcdef0123456789abcdef0123456789abcdef"))";
const std::string kOurDefault = kTeamFile;

struct FileCase {
    std::string name;
    std::optional<std::string> contents;  // none: no file
    fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    bool ownedByRoot = true;
    std::optional<std::string> withTeam;     // what a helper with a team uses
    std::optional<std::string> withoutTeam;  // what a helper without one uses
};

class ClientRequirementTest : public ::testing::TestWithParam<FileCase> {
protected:
    ~ClientRequirementTest() override { platform::setMacRootUid(std::nullopt); }
    testing::SignedMac disk_;
};

TEST_P(ClientRequirementTest, UsesOnlyARequirementThatPinsTheApplicationsSigner) {
    const auto& c = GetParam();
    auto file = disk_.root() / "client-requirement";
    if (c.contents) {
        std::ofstream(file, std::ios::binary) << *c.contents;
        fs::permissions(file, c.mode);
    }
    // A file we own stops being root's when someone else plays the Mac's root user.
    if (!c.ownedByRoot) platform::setMacRootUid(::geteuid() + 1);
    EXPECT_EQ(loadClientRequirement(file, kTeam), c.withTeam);
    EXPECT_EQ(loadClientRequirement(file, std::nullopt), c.withoutTeam);
}

const std::string kNotUtf8 = kTeamFile + " \xC3\x28";

INSTANTIATE_TEST_SUITE_P(
    Files, ClientRequirementTest,
    ::testing::Values(
        FileCase{"Missing", std::nullopt, {}, true, kOurDefault, std::nullopt},
        FileCase{"PinsTheTeam", kTeamFile, {}, true, kTeamFile, std::nullopt},
        FileCase{
            "TrailingLineEndIsTrimmed", "  " + kTeamFile + "\n", {}, true, kTeamFile, std::nullopt},
        FileCase{"PinsACodeHash", kHashFile, {}, true, kHashFile, kHashFile},
        FileCase{"PinsAChoiceOfCodeHashes",
                 kHashChoiceFile + "\r\n",
                 {},
                 true,
                 kHashChoiceFile,
                 kHashChoiceFile},
        FileCase{"GroupWritable", kHashFile,
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                     fs::perms::group_write | fs::perms::others_read,
                 true, kOurDefault, std::nullopt},
        FileCase{"WritableByOthers", kHashFile,
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write, true,
                 kOurDefault, std::nullopt},
        FileCase{"NotRoots", kHashFile, {}, false, kOurDefault, std::nullopt},
        FileCase{"NotUtf8", kNotUtf8, {}, true, kOurDefault, std::nullopt},
        FileCase{"AnotherProgram",
                 R"(identifier "app.tidewarden.helper" and cdhash H")" + kHash + "\"",
                 {},
                 true,
                 kOurDefault,
                 std::nullopt},
        FileCase{"IdentifierLookalike",
                 R"(identifier "app.tidewarden.macosx" and cdhash H")" + kHash + "\"",
                 {},
                 true,
                 kOurDefault,
                 std::nullopt},
        // Anyone can claim an identifier: it never admits a client on its own.
        FileCase{"IdentifierOnly",
                 R"(identifier "app.tidewarden.macos")",
                 {},
                 true,
                 kOurDefault,
                 std::nullopt},
        FileCase{"Malformed",
                 R"(identifier "app.tidewarden.macos" and certificate leaf[subject.OU] = ")",
                 {},
                 true,
                 kOurDefault,
                 std::nullopt},
        // Every alternative must pin the signer: one that does not admits anything it names.
        FileCase{"HashOrAnythingSigned",
                 R"(identifier "app.tidewarden.macos" and cdhash H")" + kHash +
                     R"(" or anchor apple generic)",
                 {},
                 true,
                 kOurDefault,
                 std::nullopt},
        FileCase{"HashOrIdentifierOnly",
                 R"(identifier "app.tidewarden.macos" and cdhash H")" + kHash +
                     R"(" or identifier "app.tidewarden.macos")",
                 {},
                 true,
                 kOurDefault,
                 std::nullopt},
        FileCase{
            "HashOrTeamWithoutAnchor",
            kHashFile +
                R"( or identifier "app.tidewarden.macos" and certificate leaf[subject.OU] = "X")",
            {},
            true,
            kOurDefault,
            std::nullopt},
        FileCase{"AnAlternativeWithoutTheIdentifier",
                 kHashFile + R"( or cdhash H")" + kHash + "\"",
                 {},
                 true,
                 kOurDefault,
                 std::nullopt},
        // A team pins the signer only for a helper that has a team of its own to trust it by.
        FileCase{"HashOrTeam",
                 kHashFile + " or " + kTeamFile,
                 {},
                 true,
                 kHashFile + " or " + kTeamFile,
                 std::nullopt},
        FileCase{
            "IdentifierAndAChoiceOfPins",
            R"(identifier "app.tidewarden.macos" and (cdhash H")" + kHash +
                R"(" or anchor apple generic and certificate leaf[subject.OU] = "TEAM123456"))",
            {},
            true,
            R"(identifier "app.tidewarden.macos" and (cdhash H")" + kHash +
                R"(" or anchor apple generic and certificate leaf[subject.OU] = "TEAM123456"))",
            std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(ClientRequirement, DefaultAdmitsOnlyOurDevelopersApplication) {
    auto requirement = platform::security::Requirement::parse(teamRequirement(kTeam));
    platform::security::CodeFacts app{"app.tidewarden.macos", kTeam, kHash, kTeam, true};
    EXPECT_TRUE(requirement.isSatisfiedBy(app));
    auto impostor = app;
    impostor.teamIdentifier = impostor.leafOrganizationalUnit = "OTHERTEAM1";
    EXPECT_FALSE(requirement.isSatisfiedBy(impostor));
    platform::security::CodeFacts unsignedClaim{"app.tidewarden.macos", std::nullopt, kHash, std::nullopt, false};
    EXPECT_FALSE(requirement.isSatisfiedBy(unsignedClaim));
}

}  // namespace
}  // namespace tw::helper
