#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform::security {

// What a requirement is judged on: facts of a piece of code whose signature has been checked.
struct CodeFacts {
    std::string identifier;
    std::optional<std::string> teamIdentifier;
    std::string cdhash;  // 40 hexadecimal digits
    // The organisational unit of the leaf certificate; none for ad-hoc code.
    std::optional<std::string> leafOrganizationalUnit;
    // The certificate chain ends at the simulated Mac's trust anchor.
    bool anchoredAtTrustAnchor = false;

    bool operator==(const CodeFacts&) const = default;
};

// One condition of a requirement, as written.
struct RequirementCondition {
    enum class Kind { identifier, anchorAppleGeneric, leafOrganizationalUnit, cdhash };
    Kind kind;
    std::string value;  // none for the anchor; a cdhash in lower case

    bool operator==(const RequirementCondition&) const = default;
};

// A code requirement in the requirement language, to the extent our programs use it:
//
//   identifier "app.tidewarden.helper"          (also: identifier = "...", or an unquoted name)
//   anchor apple generic                        the signing certificate chains to the Mac's anchor
//   certificate leaf[subject.OU] = "TEAMID"     (also: cert leaf[...]) the developer's team
//   cdhash H"0123...40 hex digits"              exactly this code
//   A and B, A or B, ( ... )                    "and" binds more tightly than "or"
//
// Anything else is refused when the text is parsed, with a sentence that says what is wrong and
// where.
class Requirement {
  public:
    // Throws SecurityError(malformedRequirement).
    static Requirement parse(std::string_view text);

    bool isSatisfiedBy(const CodeFacts& facts) const;

    const std::string& text() const { return text_; }

    // The ways code can satisfy the requirement: each alternative is a list of conditions that
    // must all hold (the requirement's disjunctive normal form), so a caller can ask what every
    // way in pins down. Throws SecurityError(malformedRequirement) when there would be more than
    // `limit` alternatives.
    std::vector<std::vector<RequirementCondition>> alternatives(std::size_t limit = 64) const;

    struct Node;

  private:
    std::string text_;
    std::shared_ptr<const Node> root_;
};

}  // namespace tw::platform::security
