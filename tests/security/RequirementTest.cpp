/*
 * Parses requirement texts, judges them against facts about signed code and spreads them into
 * alternatives. One parameterised suite asks whether given facts satisfy a text, and another
 * expects the parse to throw with an exact sentence and character position. Two further tests look
 * at the alternatives and their limit. The facts are built in memory, so no signed program is
 * inspected.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "platform/security/Requirement.hpp"
#include "platform/security/SecurityError.hpp"
#include "shared/HelperConstants.hpp"

namespace tw::platform::security {
namespace {

namespace HelperConstants = tw::shared::HelperConstants;

// Lower case here and upper case in the next constant, so the hash cases also show that the case
// of a digit does not matter. Both have the required 40 digits.
const std::string kHashA = "0123456789abcdef0123456789abcdef01234567";
const std::string kHashB = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";

CodeFacts developerApp(const std::string& team) {
    return {"app.tidewarden.macos", team, kHashA, team, true};
}
// With no team, no certificate value and a false flag, these facts cannot meet a requirement on
// the anchor or the leaf certificate, whatever the identifier and hash are.
CodeFacts adhoc(const std::string& identifier, const std::string& cdhash) {
    return {identifier, std::nullopt, cdhash, std::nullopt, false};
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct EvaluationCase {
    std::string name;
    std::string requirement;
    CodeFacts facts;
    bool satisfied;
};

class RequirementEvaluationTest : public ::testing::TestWithParam<EvaluationCase> {};

TEST_P(RequirementEvaluationTest, JudgesTheFacts) {
    const auto& c = GetParam();
    auto requirement = Requirement::parse(c.requirement);
    // The text comes back exactly as given, even where it holds a line break and a tab.
    EXPECT_EQ(requirement.text(), c.requirement);
    EXPECT_EQ(requirement.isSatisfiedBy(c.facts), c.satisfied);
}

// The forms our own programs build: the default requirements, the installed client requirement
// of a developer-signed app and of an ad-hoc build, and the self-update check.
const std::string kTeamRequirement = std::string(HelperConstants::appRequirement) +
                                     " and anchor apple generic and certificate leaf[subject.OU] = \"TWDEV00001\"";
// Needs the hash constants to be defined earlier in this file, because objects at namespace scope
// are initialised in the order of their definitions. The parentheses tie the identifier to both
// hashes: without them the second hash alone would satisfy the requirement.
const std::string kHashRequirement = std::string(HelperConstants::appRequirement) + " and (cdhash H\"" +
                                     kHashA + "\" or cdhash H\"" + kHashB + "\")";

// For the identifier "a", the parenthesised case works out as (true or false) and false, so it is
// refused. The self-update case writes its facts inline because it needs the helper's identifier
// together with a team, which neither builder gives. In the escaped case the backslash belongs to
// the requirement text but not to the identifier it matches.
INSTANTIATE_TEST_SUITE_P(
    Forms, RequirementEvaluationTest,
    ::testing::Values(
        EvaluationCase{"app_identifier", std::string(HelperConstants::appRequirement), developerApp("X1"), true},
        EvaluationCase{"app_identifier_refuses_helper", std::string(HelperConstants::appRequirement),
                       adhoc("app.tidewarden.helper", kHashA), false},
        EvaluationCase{"helper_identifier", std::string(HelperConstants::helperRequirement),
                       adhoc("app.tidewarden.helper", kHashA), true},
        EvaluationCase{"team_requirement", kTeamRequirement, developerApp("TWDEV00001"), true},
        EvaluationCase{"team_requirement_other_team", kTeamRequirement, developerApp("OTHERTEAM1"), false},
        EvaluationCase{"team_requirement_adhoc", kTeamRequirement, adhoc("app.tidewarden.macos", kHashA), false},
        EvaluationCase{"hash_requirement_first", kHashRequirement, adhoc("app.tidewarden.macos", kHashA), true},
        EvaluationCase{"hash_requirement_second_any_case", kHashRequirement,
                       adhoc("app.tidewarden.macos", "89abcdef0123456789abcdef0123456789abcdef"), true},
        EvaluationCase{"hash_requirement_other_code", kHashRequirement,
                       adhoc("app.tidewarden.macos", std::string(40, '0')), false},
        EvaluationCase{"hash_requirement_other_identifier", kHashRequirement,
                       adhoc("app.tidewarden.other", kHashA), false},
        EvaluationCase{"self_update_check",
                       "identifier \"app.tidewarden.helper\" and anchor apple generic and "
                       "certificate leaf[subject.OU] = \"TWDEV00001\"",
                       {"app.tidewarden.helper", "TWDEV00001", kHashA, "TWDEV00001", true},
                       true},
        // "and" binds more tightly than "or": a or (b and c).
        EvaluationCase{"and_binds_tighter",
                       "identifier \"a\" or identifier \"b\" and identifier \"c\"", adhoc("a", kHashA), true},
        EvaluationCase{"parentheses_override", "(identifier \"a\" or identifier \"b\") and identifier \"c\"",
                       adhoc("a", kHashA), false},
        EvaluationCase{"alternative_spellings",
                       "identifier = app.tidewarden.macos and\n\tcert leaf[subject.OU] = TWDEV00001",
                       developerApp("TWDEV00001"), true},
        EvaluationCase{"escaped_quote", "identifier \"a\\\"b\"", adhoc("a\"b", kHashA), true}),
    [](const auto& info) { return info.param.name; });

struct MalformedCase {
    std::string text;
    std::string sentence;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MalformedCase. A failing case then shows its requirement text.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.text; }

class RequirementMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(RequirementMalformedTest, IsRefusedWithAClearSentence) {
    const auto& c = GetParam();
    try {
        Requirement::parse(c.text);
        // Records the failure and returns from the test, so a text that is wrongly accepted does
        // not reach the checks in the handler.
        FAIL() << "accepted: " << c.text;
    } catch (const SecurityError& e) {
        EXPECT_EQ(e.kind(), SecurityError::Kind::malformedRequirement);
        EXPECT_EQ(std::string(e.what()), "The code requirement is malformed: " + c.sentence);
    }
}

// Positions count from 1, and missing text is reported one past the last character: "identifier"
// has 10 characters and gives 11, three blanks give 4. A wrong token is reported where it begins,
// so the unclosed string gives 12, the place of its opening quote.
INSTANTIATE_TEST_SUITE_P(
    Texts, RequirementMalformedTest,
    ::testing::Values(
        MalformedCase{"", "the requirement is empty (at character 1)"},
        MalformedCase{"   ", "the requirement is empty (at character 4)"},
        MalformedCase{"identifier",
                      "expected a quoted value after \"identifier\" but found the end of the text (at character 11)"},
        MalformedCase{"identifier \"app.tidewarden.macos", "a quoted string is not closed (at character 12)"},
        MalformedCase{"identifier \"a\" and",
                      "expected a requirement but found the end of the text (at character 19)"},
        MalformedCase{"and identifier \"a\"", "\"and\" needs a requirement on each side (at character 1)"},
        MalformedCase{"identifier \"a\" identifier \"b\"",
                      "\"identifier\" follows a complete requirement (at character 16)"},
        MalformedCase{"identifier \"a\")", "\")\" follows a complete requirement (at character 15)"},
        MalformedCase{"(identifier \"a\" or identifier \"b\"",
                      "expected \")\" to close the \"(\" at character 1 but found the end of the text (at character 34)"},
        MalformedCase{"anchor apple", "the only anchor that can be required is \"anchor apple generic\" (at character 13)"},
        MalformedCase{"anchor trusted", "the only anchor that can be required is \"anchor apple generic\" (at character 8)"},
        MalformedCase{"certificate root[subject.OU] = \"X\"",
                      "only the leaf certificate can be checked, not \"root\" (at character 13)"},
        MalformedCase{"certificate leaf[subject.CN] = \"X\"",
                      "only the field subject.OU of a certificate can be checked, not \"subject.CN\" (at character 18)"},
        MalformedCase{"certificate leaf[subject.OU] \"X\"",
                      "expected \"=\" after \"leaf[subject.OU]\" but found the string \"X\" (at character 30)"},
        MalformedCase{"certificate leaf subject.OU = \"X\"",
                      "expected \"[\" after \"leaf\" but found \"subject.OU\" (at character 18)"},
        MalformedCase{"cdhash H\"abc\"", "a cdhash is 40 hexadecimal digits (at character 8)"},
        MalformedCase{"cdhash H\"0123456789abcdef0123456789abcdef0123456z\"",
                      "a cdhash is 40 hexadecimal digits (at character 8)"},
        MalformedCase{"cdhash \"0123456789abcdef0123456789abcdef01234567\"",
                      "expected a hash written H\"...\" after \"cdhash\" but found the string "
                      "\"0123456789abcdef0123456789abcdef01234567\" (at character 8)"},
        MalformedCase{"!identifier \"a\"", "the character '!' has no meaning here (at character 1)"},
        MalformedCase{"info[CFBundleVersion] = \"1\"", "\"info\" is not a known kind of requirement (at character 1)"}));

// All conditions of an alternative must hold, and one alternative is enough. In the shape a and (h
// or g and t) or b, the first condition is copied in front of both inner branches, which gives {a,
// h}, {a, g, t} and {b}, in the order of the text.
TEST(RequirementAlternatives, SpreadsAndOverOr) {
    using K = RequirementCondition::Kind;
    auto r = Requirement::parse(
        "identifier \"a\" and (cdhash H\"" + kHashB +
        "\" or anchor apple generic and certificate leaf[subject.OU] = \"T\") or identifier b");
    // The requirement spells this hash in upper case, but the parsed condition holds it in lower
    // case, so the expected value is converted first.
    std::string lowerB = kHashB;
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
    for (int i = 0; i < 7; ++i) text += " and (identifier \"x\" or identifier \"y\")";
    auto r = Requirement::parse(text);
    // The limit is inclusive: 128 alternatives pass with a limit of 128. The text has also parsed
    // without error, so the refusal below comes from the expansion and not from the syntax.
    EXPECT_EQ(r.alternatives(128).size(), 128u);
    try {
        (void)r.alternatives(64);
        FAIL() << "no error";
    } catch (const SecurityError& e) {
        EXPECT_EQ(e.kind(), SecurityError::Kind::malformedRequirement);
        EXPECT_STREQ(e.what(), "The code requirement has more than 64 alternatives");
    }
}

}  // namespace
}  // namespace tw::platform::security
