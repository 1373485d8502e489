/*
 * Parses code requirements and checks the three things that come out: a verdict on given facts, an
 * error sentence with a character position, and a list of alternatives. The verdict tests need no
 * signed file, since CodeFacts are filled in by hand through developerApp and adhoc. Two tables
 * drive the parameterized suites, one of accepted texts and one of malformed ones. nested and
 * chain build texts of a chosen depth or length, which the malformed table uses just beyond the
 * parser's bounds and far beyond them, and the bounds test exactly at them.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "platform/security/Requirement.hpp"
#include "platform/security/SecurityError.hpp"
#include "shared/HelperConstants.hpp"

namespace tw::platform::security {
namespace {

namespace HelperConstants = tw::shared::HelperConstants;

const std::string kHashA = "0123456789abcdef0123456789abcdef01234567";
// Written in upper case on purpose: comparing it with lower-case facts, and with the output of
// alternatives, shows that case does not matter in a cdhash.
const std::string kHashB = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";

// The facts of code with a certificate. The team fills both the team identifier and the leaf's
// organizational unit, and the last value says that the certificate leads to the trust anchor.
CodeFacts developerApp(const std::string& team) {
    return {"app.tidewarden.macos", team, kHashA, team, true};
}
// Without a certificate there is no team, no organizational unit and no anchor, so just the
// identifier and the cdhash can meet a condition.
CodeFacts adhoc(const std::string& identifier, const std::string& cdhash) {
    return {identifier, std::nullopt, cdhash, std::nullopt, false};
}

// One row: the facts, and whether they must meet the requirement. Each text here has to parse,
// since an exception would fail the test.
struct EvaluationCase {
    std::string name;
    std::string requirement;
    CodeFacts facts;
    bool satisfied;
};
// GoogleTest calls this to show the parameter of a test; a struct without it is printed as raw
// bytes.
void PrintTo(const EvaluationCase& c, std::ostream* os) {
    *os << c.name;
}

class RequirementEvaluationTest : public ::testing::TestWithParam<EvaluationCase> {};

TEST_P(RequirementEvaluationTest, JudgesTheFacts) {
    const auto& c = GetParam();
    auto requirement = Requirement::parse(c.requirement);
    // The text comes back as it was written, not rebuilt from the parsed form: the row with a line
    // break, a tab and the short word "cert" would show a difference.
    EXPECT_EQ(requirement.text(), c.requirement);
    EXPECT_EQ(requirement.isSatisfiedBy(c.facts), c.satisfied);
}

// The forms our own programs build: the default requirements, the installed client requirement
// of a developer-signed app and of an ad-hoc build, and the self-update check.
const std::string kTeamRequirement =
    std::string(HelperConstants::appRequirement) +
    " and anchor apple generic and certificate leaf[subject.OU] = \"TWDEV00001\"";
// The parentheses matter. "and" binds more tightly than "or", so without them the text would mean
// (app and first hash) or second hash, and code with the second hash would pass under any
// identifier.
const std::string kHashRequirement = std::string(HelperConstants::appRequirement) +
                                     " and (cdhash H\"" + kHashA + "\" or cdhash H\"" + kHashB +
                                     "\")";

// For code identified as "a", the text a or b and c is met, because it reads as a or (b and c).
// With (a or b) and c it is refused, since c does not hold. The row for the second hash compares
// upper-case digits in the requirement with lower-case ones in the facts. The row of alternative
// spellings accepts "=" after identifier, values without quotes, and a line break or tab as a
// space.
INSTANTIATE_TEST_SUITE_P(
    Forms, RequirementEvaluationTest,
    ::testing::Values(
        EvaluationCase{.name = "app_identifier",
                       .requirement = std::string(HelperConstants::appRequirement),
                       .facts = developerApp("X1"),
                       .satisfied = true},
        EvaluationCase{.name = "app_identifier_refuses_helper",
                       .requirement = std::string(HelperConstants::appRequirement),
                       .facts = adhoc("app.tidewarden.helper", kHashA),
                       .satisfied = false},
        EvaluationCase{.name = "helper_identifier",
                       .requirement = std::string(HelperConstants::helperRequirement),
                       .facts = adhoc("app.tidewarden.helper", kHashA),
                       .satisfied = true},
        EvaluationCase{.name = "team_requirement",
                       .requirement = kTeamRequirement,
                       .facts = developerApp("TWDEV00001"),
                       .satisfied = true},
        EvaluationCase{.name = "team_requirement_other_team",
                       .requirement = kTeamRequirement,
                       .facts = developerApp("OTHERTEAM1"),
                       .satisfied = false},
        EvaluationCase{.name = "team_requirement_adhoc",
                       .requirement = kTeamRequirement,
                       .facts = adhoc("app.tidewarden.macos", kHashA),
                       .satisfied = false},
        EvaluationCase{.name = "hash_requirement_first",
                       .requirement = kHashRequirement,
                       .facts = adhoc("app.tidewarden.macos", kHashA),
                       .satisfied = true},
        EvaluationCase{
            .name = "hash_requirement_second_any_case",
            .requirement = kHashRequirement,
            .facts = adhoc("app.tidewarden.macos", "89abcdef0123456789abcdef0123456789abcdef"),
            .satisfied = true},
        EvaluationCase{.name = "hash_requirement_other_code",
                       .requirement = kHashRequirement,
                       .facts = adhoc("app.tidewarden.macos", std::string(40, '0')),
                       .satisfied = false},
        EvaluationCase{.name = "hash_requirement_other_identifier",
                       .requirement = kHashRequirement,
                       .facts = adhoc("app.tidewarden.other", kHashA),
                       .satisfied = false},
        EvaluationCase{.name = "self_update_check",
                       .requirement = "identifier \"app.tidewarden.helper\" and anchor apple "
                                      "generic and certificate leaf[subject.OU] = \"TWDEV00001\"",
                       .facts = {.identifier = "app.tidewarden.helper",
                                 .teamIdentifier = "TWDEV00001",
                                 .cdhash = kHashA,
                                 .leafOrganizationalUnit = "TWDEV00001",
                                 .anchoredAtTrustAnchor = true},
                       .satisfied = true},
        // "and" binds more tightly than "or": a or (b and c).
        EvaluationCase{.name = "and_binds_tighter",
                       .requirement = "identifier \"a\" or identifier \"b\" and identifier \"c\"",
                       .facts = adhoc("a", kHashA),
                       .satisfied = true},
        EvaluationCase{.name = "parentheses_override",
                       .requirement = "(identifier \"a\" or identifier \"b\") and identifier \"c\"",
                       .facts = adhoc("a", kHashA),
                       .satisfied = false},
        EvaluationCase{.name = "alternative_spellings",
                       .requirement = "identifier = app.tidewarden.macos and\n"
                                      "\tcert leaf[subject.OU] = TWDEV00001",
                       .facts = developerApp("TWDEV00001"),
                       .satisfied = true},
        EvaluationCase{.name = "escaped_quote",
                       .requirement = "identifier \"a\\\"b\"",
                       .facts = adhoc("a\"b", kHashA),
                       .satisfied = true}),
    [](const auto& info) { return info.param.name; });

// `depth` opening parentheses around one term, each closed.
std::string nested(std::size_t depth) {
    // nested(2) gives ((identifier "a")). The parenthesis at depth n is character n, which is why
    // the refusal at depth 33 points at character 33.
    return std::string(depth, '(') + "identifier \"a\"" + std::string(depth, ')');
}
// `terms` identifier terms joined by "and"; the 257th begins at character 4865.
std::string chain(std::size_t terms) {
    // The first term has 14 characters and each further one adds 19, five of them for " and ". In
    // front of the 257th stand 14 + 255 * 19 + 5 = 4864 characters, so it begins at 4865, counted
    // from 1. Values of 0 and 1 both give one term.
    std::string text = "identifier \"a\"";
    for (std::size_t i = 1; i < terms; ++i) text += " and identifier \"a\"";
    return text;
}

struct MalformedCase {
    std::string name;
    std::string text;
    std::string sentence;  // after "The code requirement is malformed: "
};

// Prints the text quoted and escaped, so that spaces and the empty text can be seen in a failure.
void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.text);
}

class RequirementMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(RequirementMalformedTest, IsRefusedWithAClearSentence) {
    const auto& c = GetParam();
    try {
        Requirement::parse(c.text);
        FAIL() << "accepted: " << c.text;
    } catch (const SecurityError& e) {
        EXPECT_EQ(e.kind(), SecurityError::Kind::malformedRequirement);
        // The whole sentence is compared, character position included, so a change of wording in
        // the parser has to be repeated in the table.
        EXPECT_EQ(std::string(e.what()), "The code requirement is malformed: " + c.sentence);
    }
}

// Positions count from 1. When something is missing at the end, the position is one past the last
// character: 4 for three spaces, 11 for the ten letters of "identifier". Otherwise it is where the
// offending part begins, such as the opening quote at 12 for a string that is not closed. The huge
// texts give the same position as those just over the bound, 33 and 4865, so parsing stops at the
// bound and does not read to the end first.
INSTANTIATE_TEST_SUITE_P(
    Texts, RequirementMalformedTest,
    ::testing::Values(
        MalformedCase{
            .name = "Empty", .text = "", .sentence = "the requirement is empty (at character 1)"},
        MalformedCase{.name = "OnlySpaces",
                      .text = "   ",
                      .sentence = "the requirement is empty (at character 4)"},
        MalformedCase{.name = "IdentifierWithoutValue",
                      .text = "identifier",
                      .sentence = "expected a quoted value after \"identifier\" but found the end "
                                  "of the text (at character 11)"},
        MalformedCase{.name = "UnclosedString",
                      .text = "identifier \"app.tidewarden.macos",
                      .sentence = "a quoted string is not closed (at character 12)"},
        MalformedCase{.name = "AndWithoutRightSide",
                      .text = "identifier \"a\" and",
                      .sentence = "expected a requirement but found the end of the text (at "
                                  "character 19)"},
        MalformedCase{.name = "AndWithoutLeftSide",
                      .text = "and identifier \"a\"",
                      .sentence = "\"and\" needs a requirement on each side (at character 1)"},
        MalformedCase{.name = "TwoRequirementsWithoutOperator",
                      .text = "identifier \"a\" identifier \"b\"",
                      .sentence = "\"identifier\" follows a complete requirement (at character "
                                  "16)"},
        MalformedCase{.name = "UnopenedParenthesis",
                      .text = "identifier \"a\")",
                      .sentence = "\")\" follows a complete requirement (at character 15)"},
        MalformedCase{.name = "UnclosedParenthesis",
                      .text = "(identifier \"a\" or identifier \"b\"",
                      .sentence = "expected \")\" to close the \"(\" at character 1 but found the "
                                  "end of the text (at character 34)"},
        MalformedCase{.name = "AnchorAppleAlone",
                      .text = "anchor apple",
                      .sentence = "the only anchor that can be required is \"anchor apple "
                                  "generic\" (at character 13)"},
        MalformedCase{.name = "AnchorTrusted",
                      .text = "anchor trusted",
                      .sentence = "the only anchor that can be required is \"anchor apple "
                                  "generic\" (at character 8)"},
        MalformedCase{.name = "RootCertificate",
                      .text = "certificate root[subject.OU] = \"X\"",
                      .sentence = "only the leaf certificate can be checked, not \"root\" (at "
                                  "character 13)"},
        MalformedCase{.name = "CertificateFieldOtherThanOU",
                      .text = "certificate leaf[subject.CN] = \"X\"",
                      .sentence = "only the field subject.OU of a certificate can be checked, not "
                                  "\"subject.CN\" (at character 18)"},
        MalformedCase{.name = "CertificateFieldWithoutEquals",
                      .text = "certificate leaf[subject.OU] \"X\"",
                      .sentence = "expected \"=\" after \"leaf[subject.OU]\" but found the string "
                                  "\"X\" (at character 30)"},
        MalformedCase{.name = "CertificateFieldWithoutBrackets",
                      .text = "certificate leaf subject.OU = \"X\"",
                      .sentence = "expected \"[\" after \"leaf\" but found \"subject.OU\" (at "
                                  "character 18)"},
        MalformedCase{.name = "ShortCdhash",
                      .text = "cdhash H\"abc\"",
                      .sentence = "a cdhash is 40 hexadecimal digits (at character 8)"},
        MalformedCase{.name = "CdhashWithANonHexDigit",
                      .text = "cdhash H\"0123456789abcdef0123456789abcdef0123456z\"",
                      .sentence = "a cdhash is 40 hexadecimal digits (at character 8)"},
        MalformedCase{.name = "CdhashWithoutH",
                      .text = "cdhash \"0123456789abcdef0123456789abcdef01234567\"",
                      .sentence = "expected a hash written H\"...\" after \"cdhash\" but found the "
                                  "string \"0123456789abcdef0123456789abcdef01234567\" (at "
                                  "character 8)"},
        MalformedCase{.name = "Negation",
                      .text = "!identifier \"a\"",
                      .sentence = "the character '!' has no meaning here (at character 1)"},
        MalformedCase{.name = "InfoDictionaryKey",
                      .text = "info[CFBundleVersion] = \"1\"",
                      .sentence = "\"info\" is not a known kind of requirement (at character 1)"},
        // Parsing, judging and freeing recurse per level: a hostile file must not overflow the
        // stack.
        MalformedCase{.name = "TwentyThousandParentheses",
                      .text = nested(20000),
                      .sentence = "parentheses nest more than 32 levels deep (at character 33)"},
        MalformedCase{.name = "ThirtyThreeParentheses",
                      .text = nested(33),
                      .sentence = "parentheses nest more than 32 levels deep (at character 33)"},
        MalformedCase{.name = "AHundredThousandTerms",
                      .text = chain(100000),
                      .sentence = "it has more than 256 terms (at character 4865)"},
        MalformedCase{.name = "TwoHundredFiftySevenTerms",
                      .text = chain(257),
                      .sentence = "it has more than 256 terms (at character 4865)"}),
    [](const auto& info) { return info.param.name; });

TEST(RequirementBoundsTest, AcceptsNestingAndLengthUpToTheBounds) {
    // The largest accepted values, one below the rows that are refused: 32 levels and 256 terms.
    EXPECT_TRUE(Requirement::parse(nested(32)).isSatisfiedBy(adhoc("a", kHashA)));
    EXPECT_TRUE(Requirement::parse(chain(256)).isSatisfiedBy(adhoc("a", kHashA)));
    // Facts that do not fit must still be refused at this length, so the long chain is really
    // judged and not just accepted.
    EXPECT_FALSE(Requirement::parse(chain(256)).isSatisfiedBy(adhoc("b", kHashA)));
}

TEST(RequirementAlternatives, SpreadsAndOverOr) {
    using K = RequirementCondition::Kind;
    // The text reads as a and (hash or (anchor and T)) or b. Spreading "and" over the inner "or"
    // gives {a, hash} and {a, anchor, T}; the outer "or" adds {b}. Meeting one whole list meets
    // the requirement. The order follows the text, and the comparison below depends on it.
    auto r = Requirement::parse(
        "identifier \"a\" and (cdhash H\"" + kHashB +
        "\" or anchor apple generic and certificate leaf[subject.OU] = \"T\") or identifier b");
    // alternatives gives a cdhash in lower case even when the text has it in upper case.
    std::string lowerB = kHashB;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : lowerB) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(
        r.alternatives(),
        (std::vector<std::vector<RequirementCondition>>{
            {{K::identifier, "a"}, {K::cdhash, lowerB}},
            {{K::identifier, "a"}, {K::anchorAppleGeneric, ""}, {K::leafOrganizationalUnit, "T"}},
            {{K::identifier, "b"}}}));
}

TEST(RequirementAlternatives, RefusesMoreThanTheLimitInsteadOfGrowingWithoutEnd) {
    // Seven choices of two multiply into 128 alternatives.
    std::string text = "identifier \"a\"";
    // Each round doubles the number of alternatives: 2, 4, 8 and so on up to 2^7 = 128.
    for (int i = 0; i < 7; ++i) text += " and (identifier \"x\" or identifier \"y\")";
    // With 15 terms and one level of parentheses the text is well within the parser's bounds. It
    // is the spreading that makes it large, so alternatives needs a limit of its own.
    auto r = Requirement::parse(text);
    // A count equal to the limit is accepted. Combinations that no code can meet, such as x and y
    // together, are counted like the others.
    EXPECT_EQ(r.alternatives(128).size(), 128u);
    try {
        (void)r.alternatives(64);
        FAIL() << "no error";
    } catch (const SecurityError& e) {
        // The same kind as a parse error, though the text did parse: a caller has to expect this
        // exception from alternatives too. The sentence names the limit that was passed in, not
        // the count of 128.
        EXPECT_EQ(e.kind(), SecurityError::Kind::malformedRequirement);
        EXPECT_STREQ(e.what(), "The code requirement has more than 64 alternatives");
    }
}

}  // namespace
}  // namespace tw::platform::security
