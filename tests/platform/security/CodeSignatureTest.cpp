/*
 * Signs files made of a fixed byte pattern, alters them or their signatures, and compares the kind
 * of SecurityError that validation ends with. The fixture's SignedMac supplies the scratch folder,
 * the signers and the trust anchor. Several tests make a file with program or signedProgram and
 * hand it to validate, which turns an exception into a value; others read signing information
 * straight from StaticCode. Two parameterized suites run a table of signers and a table of read
 * limits. The last test needs a real executable, because it looks up a signature through a running
 * process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/security/CodeSignature.hpp"
#include "platform/security/Requirement.hpp"
#include "platform/security/SecurityError.hpp"
#include "platform/security/StaticCode.hpp"
#include "support/SignedMac.hpp"
#include "support/Subprocess.hpp"

namespace tw::platform::security {
namespace {

using Kind = SecurityError::Kind;
using tw::testing::SignedMac;

// validate passes both bits at once. checkValidity throws invalidFlags for a bit it does not
// support, so a flag added here has to be one it accepts.
constexpr std::uint32_t kStrictAllArchitectures =
    flags::checkAllArchitectures | flags::strictValidate;
const std::string kTeam = "TWDEV00001";
const std::string kHelper = "app.tidewarden.helper";

// Three conditions joined by "and": identifier, anchor and the leaf certificate's organizational
// unit must each hold. The team goes between the quotes without escaping, so it must contain no
// quote or backslash.
std::string helperRequirementWithTeam(const std::string& team) {
    return "identifier \"" + kHelper +
           "\" and anchor apple generic and certificate leaf[subject.OU] = \"" + team + "\"";
}

class CodeSignatureTest : public ::testing::Test {
  protected:
    SignedMac mac;

    // A stand-in "program": validation only looks at bytes.
    std::filesystem::path program(const std::string& name, std::size_t size = 200000) {
        auto path = mac.scratch() / (name + ".source");
        std::ofstream out(path, std::ios::binary);
        // A byte depends on its position alone: 7919 % 251 is 138, so the file runs 0, 138, 25 and
        // so on, repeating after 251 bytes. Two programs of one size are therefore equal whatever
        // their names, and a shorter one equals the start of a longer one. The tests on cdhashes
        // and moved signatures build on this.
        for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 7919) % 251));
        out.close();
        std::filesystem::permissions(path, std::filesystem::perms(0755));
        return path;
    }

    std::filesystem::path signedProgram(const std::string& name, const SignedMac::Signer& signer) {
        return mac.signedCopy(program(name), name, signer);
    }

    // The kind of failure of a strict validation against `requirement`, or none when it passes.
    std::optional<Kind> validate(const std::filesystem::path& path,
                                 const std::string& requirement) {
        // Opening the file and parsing the requirement happen inside the try too, so an unreadable
        // file or a malformed requirement also comes back as a kind. An exception of another type
        // passes through and fails the test.
        try {
            StaticCode::createWithPath(path).checkValidity(kStrictAllArchitectures,
                                                           Requirement::parse(requirement));
            return std::nullopt;
        } catch (const SecurityError& e) {
            return e.kind();
        }
    }
};

// One row of the signer table. The name becomes part of the test's name, so it must be unique and
// made of letters, digits and underscores.
struct ValidationCase {
    std::string name;
    SignedMac::Signer signer;
    std::optional<Kind> failure;
};
void PrintTo(const ValidationCase& c, std::ostream* os) {
    *os << c.name;
}

class CodeValidationTest : public CodeSignatureTest,
                           public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(CodeValidationTest, AgainstTheSelfUpdateRequirement) {
    const auto& c = GetParam();
    auto path = signedProgram("candidate", c.signer);
    EXPECT_EQ(validate(path, helperRequirementWithTeam(kTeam)), c.failure);
}

// The rows keep the reasons for a refusal apart. An ad-hoc signature is intact but has no team, so
// it ends as requirementNotMet, like a wrong team or identifier. The signer with trusted = false
// has the right identifier and team and still gives untrustedCertificate, so the certificate is
// judged apart from the requirement. With sign = false there is no signature to judge, which is
// notSigned.
INSTANTIATE_TEST_SUITE_P(
    Signers, CodeValidationTest,
    ::testing::Values(
        ValidationCase{.name = "same_team",
                       .signer = {.identifier = kHelper, .team = kTeam},
                       .failure = std::nullopt},
        ValidationCase{.name = "another_team",
                       .signer = {.identifier = kHelper, .team = "OTHERTEAM1"},
                       .failure = Kind::requirementNotMet},
        ValidationCase{.name = "another_identifier",
                       .signer = {.identifier = "app.tidewarden.macos", .team = kTeam},
                       .failure = Kind::requirementNotMet},
        ValidationCase{.name = "ad_hoc",
                       .signer = {.identifier = kHelper},
                       .failure = Kind::requirementNotMet},
        ValidationCase{.name = "untrusted_anchor",
                       .signer = {.identifier = kHelper, .team = kTeam, .trusted = false},
                       .failure = Kind::untrustedCertificate},
        ValidationCase{.name = "unsigned",
                       .signer = {.identifier = kHelper, .team = kTeam, .sign = false},
                       .failure = Kind::notSigned}),
    [](const auto& info) { return info.param.name; });

TEST_F(CodeSignatureTest, AnyChangedByteOfTheCodeFailsValidation) {
    auto path = signedProgram("helper", {kHelper, kTeam});
    auto size = std::filesystem::file_size(path);
    // Has to pass first; otherwise the failures below could have another cause than the changed
    // byte.
    ASSERT_EQ(validate(path, helperRequirementWithTeam(kTeam)), std::nullopt);
    auto original = crypto::readFile(path);
    for (std::size_t offset : {std::size_t{0}, std::size_t{100000}, std::size_t{199999}}) {
        // A new copy per round, so exactly one byte differs from the signed file. The offsets are
        // the first, a middle and the last byte of the 200000 bytes of code, in front of the
        // signature.
        auto bytes = original;
        bytes[offset] ^= 0x01;
        crypto::writeFileAtomically(path, bytes, std::filesystem::perms(0755));
        EXPECT_EQ(validate(path, helperRequirementWithTeam(kTeam)), Kind::invalidSignature)
            << "byte " << offset;
    }
    // Cutting the file or adding code in front of the signature breaks it as well.
    auto shorter = original;
    // Takes out the one byte at index 10, so the rest, signature included, moves forward by one.
    // The signature is still found at the end: the result is invalidSignature, not notSigned.
    shorter.erase(shorter.begin() + 10);
    crypto::writeFileAtomically(path, shorter, std::filesystem::perms(0755));
    EXPECT_EQ(validate(path, helperRequirementWithTeam(kTeam)), Kind::invalidSignature);
    EXPECT_EQ(size, original.size());
}

TEST_F(CodeSignatureTest, AForgedRecordFailsValidation) {
    auto path = signedProgram("helper", {kHelper, kTeam});
    auto bytes = crypto::readFile(path);
    std::string text(bytes.begin(), bytes.end());
    // Claim another identifier in the record: the developer's signature no longer matches it.
    auto at = text.rfind(kHelper);
    ASSERT_NE(at, std::string::npos);
    // Both names have 21 characters, so the file keeps its length and nothing behind the name
    // moves. The changed text is the only damage.
    text.replace(at, kHelper.size(), "app.tidewarden.helpex");
    crypto::writeFileAtomically(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
        std::filesystem::perms(0755));
    // The requirement names the forged identifier, so the record would meet it. What refuses the
    // code is the signature.
    EXPECT_EQ(validate(path, "identifier \"app.tidewarden.helpex\""), Kind::invalidSignature);

    // A damaged trailer counts as a damaged signature, not as no signature.
    auto damaged = crypto::readFile(signedProgram("damaged", {kHelper, kTeam}));
    damaged[damaged.size() - 9] = 0xff;  // the record length's top byte
    auto damagedPath = mac.scratch() / "damaged";
    crypto::writeFileAtomically(damagedPath, damaged, std::filesystem::perms(0755));
    EXPECT_EQ(validate(damagedPath, std::string("identifier \"") + kHelper + "\""),
              Kind::invalidSignature);
}

TEST_F(CodeSignatureTest, ASignatureMovedToOtherCodeFailsValidation) {
    auto signedA = crypto::readFile(signedProgram("a", {kHelper, kTeam}));
    // By the pattern in program, these 1000 bytes equal the first 1000 of A. The forged file thus
    // differs from A's signed one just by the 199000 bytes left out.
    auto codeB = crypto::readFile(program("b", 1000));
    auto plainA = crypto::readFile(program("a", 200000));
    // B's code followed by A's trailer.
    crypto::Bytes forged(codeB);
    // Signing appends to the program, so the trailer begins at the plain size, 200000.
    forged.insert(forged.end(), signedA.begin() + static_cast<std::ptrdiff_t>(plainA.size()),
                  signedA.end());
    auto path = mac.scratch() / "forged";
    crypto::writeFileAtomically(path, forged, std::filesystem::perms(0755));
    EXPECT_EQ(validate(path, helperRequirementWithTeam(kTeam)), Kind::invalidSignature);
}

TEST_F(CodeSignatureTest, SigningInformationShowsTheTeamOnlyWhenAskedFor) {
    auto path = signedProgram("helper", {kHelper, kTeam});
    auto code = StaticCode::createWithPath(path);
    // Without a flag the answer has the identifier and the cdhash but no team, although the
    // certificate holds one. A caller that compares teams has to pass flags::signingInformation.
    auto basic = code.signingInformation();
    EXPECT_TRUE(basic.isSigned);
    EXPECT_FALSE(basic.isAdhoc);
    EXPECT_EQ(basic.identifier, kHelper);
    ASSERT_TRUE(basic.cdhash.has_value());
    EXPECT_EQ(basic.cdhash->size(), 40u);
    EXPECT_EQ(basic.teamIdentifier, std::nullopt);

    auto full = code.signingInformation(flags::signingInformation);
    EXPECT_EQ(full.teamIdentifier, kTeam);
    ASSERT_TRUE(full.leafCertificate.has_value());
    EXPECT_EQ(full.leafCertificate->organizationalUnit, kTeam);

    auto adhocInfo = StaticCode::createWithPath(signedProgram("adhoc", {kHelper, std::nullopt}))
                         .signingInformation(flags::signingInformation);
    EXPECT_TRUE(adhocInfo.isAdhoc);
    EXPECT_EQ(adhocInfo.teamIdentifier, std::nullopt);

    // Unsigned code is no error here: the call returns with isSigned false, whereas checkValidity
    // throws notSigned.
    auto none =
        StaticCode::createWithPath(program("plain")).signingInformation(flags::signingInformation);
    EXPECT_FALSE(none.isSigned);
    EXPECT_EQ(none.identifier, std::nullopt);
}

TEST_F(CodeSignatureTest, AnAdHocBuildIsPinnedByItsCdhash) {
    auto first = signedProgram("first", {"app.tidewarden.macos", std::nullopt});
    auto cdhash = *StaticCode::createWithPath(first).signingInformation().cdhash;
    std::string pinned = "identifier \"app.tidewarden.macos\" and (cdhash H\"" + cdhash + "\")";
    EXPECT_EQ(validate(first, pinned), std::nullopt);

    // The same code under another identifier, and other code under the same one, differ.
    auto renamed = signedProgram("renamed", {"app.tidewarden.macos2", std::nullopt});
    // Both files hold the same 200000 bytes of code, so the difference shows that the identifier
    // goes into the cdhash.
    EXPECT_NE(*StaticCode::createWithPath(renamed).signingInformation().cdhash, cdhash);
    auto other =
        mac.signedCopy(program("other", 1234), "other", {"app.tidewarden.macos", std::nullopt});
    // This signature is intact and its identifier fits, so the hash alone makes the requirement
    // fail.
    EXPECT_EQ(validate(other, pinned), Kind::requirementNotMet);
}

TEST_F(CodeSignatureTest, ResigningReplacesTheSignatureAndKeepsPermissions) {
    auto path = signedProgram("helper", {kHelper, std::nullopt});
    auto adhocSize = std::filesystem::file_size(path);
    signFile(path, kHelper, &mac.developer(kTeam));
    signFile(path, kHelper, &mac.developer(kTeam));
    EXPECT_EQ(validate(path, helperRequirementWithTeam(kTeam)), std::nullopt);
    // A developer signature may be longer than the ad-hoc one, but signing twice must not pile
    // signatures up behind the code.
    EXPECT_LT(std::filesystem::file_size(path), adhocSize + 2000);
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0755));
    removeSignature(path);
    EXPECT_EQ(validate(path, helperRequirementWithTeam(kTeam)), Kind::notSigned);
    EXPECT_EQ(std::filesystem::file_size(path), 200000u);
}

TEST_F(CodeSignatureTest, FlagsBeyondStrictAndAllArchitecturesAreRefused) {
    auto code = StaticCode::createWithPath(signedProgram("helper", {kHelper, kTeam}));
    // 17 is 16 | 1 and passes, here without a requirement. 4 shares no bit with it and is refused,
    // and the message shows it in decimal.
    EXPECT_NO_THROW(code.checkValidity(17));
    try {
        code.checkValidity(4);
        FAIL();
    } catch (const SecurityError& e) {
        EXPECT_EQ(e.kind(), Kind::invalidFlags);
        EXPECT_STREQ(e.what(), "Unsupported code-signing flags: 4");
    }
}

TEST_F(CodeSignatureTest, MissingFilesAndFoldersAreUnreadable) {
    // The second path exists but is a folder. Both fail in createWithPath already, before there is
    // an object to validate.
    for (auto path : {mac.scratch() / "nothing-here", mac.scratch()}) {
        try {
            StaticCode::createWithPath(path);
            FAIL() << path;
        } catch (const SecurityError& e) {
            EXPECT_EQ(e.kind(), Kind::unreadable);
        }
    }
}

struct LimitCase {
    std::string name;
    std::uint64_t extraBytes;  // added to the program, sparse
    std::optional<std::uint64_t> maxSize;
    bool pastDeadline;
    std::optional<std::string> failure;  // how the sentence ends, or none when it reads
};

class CodeReadLimitsTest : public CodeSignatureTest,
                           public ::testing::WithParamInterface<LimitCase> {};

// Code a stranger chose is read within limits: a huge or slow file is refused, not read to the end.
TEST_P(CodeReadLimitsTest, RefusesCodeBeyondItsLimits) {
    const auto& c = GetParam();
    auto path = program("big");
    // The added bytes read as zeros and need not take up disk space, so a file of 3000 MiB is
    // quick to make.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) + c.extraBytes);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ReadLimits limits{c.maxSize, std::nullopt, {}};
    // This deadline is over before reading starts, so the test needs no slow file. It is built on
    // steady_clock, which does not jump when the system time is set.
    if (c.pastDeadline)
        limits.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    try {
        auto code = StaticCode::createWithFile(fd, path, limits);
        EXPECT_FALSE(c.failure);
        EXPECT_FALSE(code.signingInformation().isSigned);
    } catch (const SecurityError& e) {
        ASSERT_TRUE(c.failure) << e.what();
        EXPECT_EQ(e.kind(), Kind::unreadable);
        std::string what = e.what();
        // The row holds just the end of the sentence. The ASSERT above guards the dereference for
        // rows that expect no failure.
        EXPECT_TRUE(what.ends_with(*c.failure)) << what;
    }
    ::close(fd);
}

constexpr std::uint64_t kMiB = 1u << 20;

// For OverTheCap, 3000 * 1048576 plus the 200000 bytes from program is 3145928000, and the cap is
// 256 * 1048576 = 268435456. Another default size in program would change the expected sentence.
INSTANTIATE_TEST_SUITE_P(
    Limits, CodeReadLimitsTest,
    ::testing::Values(LimitCase{"UnderTheCap", 0, 256 * kMiB, false, std::nullopt},
                      LimitCase{
                          "OverTheCap", 3000 * kMiB, 256 * kMiB, false,
                          "is 3145928000 bytes, more than the 268435456 bytes that are checked"},
                      LimitCase{"PastTheDeadline", 0, std::nullopt, true, "took too long"}),
    [](const auto& info) { return info.param.name; });

TEST_F(CodeSignatureTest, IdentitiesSurviveSavingAndLoading) {
    auto folder = mac.scratch() / "identity";
    SigningIdentity::create(mac.anchor(), kTeam, "Tidewarden Developer").save(folder);
    auto loaded = SigningIdentity::load(folder);
    EXPECT_EQ(loaded.teamIdentifier(), kTeam);
    EXPECT_TRUE(loaded.certificate.isIssuedBy(macTrustAnchorKey()));
    EXPECT_EQ(std::filesystem::status(folder / "identity.key").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // loadFromMac takes no argument, so equal keys show that it finds the anchor of this fixture.
    auto anchor = TrustAnchor::loadFromMac();
    EXPECT_EQ(anchor.keys.publicKey, mac.anchor().keys.publicKey);

    EXPECT_THROW(SigningIdentity::load(mac.scratch() / "no-identity"), SecurityError);
    EXPECT_THROW(SigningIdentity::create(mac.anchor(), "bad team\"", "x"), SecurityError);
    EXPECT_THROW(signFile(program("x"), "bad\"identifier", nullptr), SecurityError);
}

TEST_F(CodeSignatureTest, ARunningProcessKeepsTheSignatureOfTheFileItStartedFrom) {
    auto path = mac.signedCopy(tw::testing::testProgram("tw_test_peer"), "peer", {kHelper, kTeam});
    tw::testing::Subprocess child({path.string(), "sigterm-handler"}, mac.environment());
    // By this line the child runs the peer program, so the lookup by pid sees that file and not
    // whatever the process ran before.
    ASSERT_TRUE(child.waitForLine("ready"));

    auto running = Code::forProcess(child.pid()).staticCode();
    running.checkValidity(kStrictAllArchitectures,
                          Requirement::parse(helperRequirementWithTeam(kTeam)));

    // Replace the file the way an update does (rename over it): the process still runs, and is
    // judged by, what it started from.
    auto replacement = mac.signedCopy(tw::testing::testProgram("tw_test_peer"), "replacement",
                                      {kHelper, std::nullopt});
    // The rename puts another file under the name, while the old one stays in existence as long as
    // the process runs from it.
    std::filesystem::rename(replacement, path);
    auto stillRunning = Code::forProcess(child.pid()).staticCode();
    EXPECT_EQ(stillRunning.signingInformation(flags::signingInformation).teamIdentifier, kTeam);
    // The path now answers with the ad-hoc signature: judging a process by its path would judge
    // the wrong file.
    EXPECT_EQ(StaticCode::createWithPath(path)
                  .signingInformation(flags::signingInformation)
                  .teamIdentifier,
              std::nullopt);

    // The test program itself is not signed.
    EXPECT_FALSE(Code::self().staticCode().signingInformation().isSigned);
}

}  // namespace
}  // namespace tw::platform::security
