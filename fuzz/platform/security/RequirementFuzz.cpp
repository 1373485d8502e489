// Requirement texts come from files a helper reads at start and from connections' settings: the
// parser must refuse anything it does not understand with a sentence, never crash or recurse
// without end, and what it accepts must mean what its normal form says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/security/Requirement.hpp"
#include "platform/security/SecurityError.hpp"

using tw::platform::security::CodeFacts;
using tw::platform::security::Requirement;
using tw::platform::security::RequirementCondition;
using tw::platform::security::SecurityError;

namespace {

// The facts of code that meets every condition of one alternative, unless two of its conditions
// ask for different values of the same fact (no code meets that alternative).
std::optional<CodeFacts> factsMeeting(const std::vector<RequirementCondition>& conditions) {
    CodeFacts facts;
    facts.cdhash = std::string(40, '0');
    std::optional<std::string> identifier, unit, cdhash;
    auto pin = [](std::optional<std::string>& slot, const std::string& value) {
        if (slot && *slot != value) return false;
        slot = value;
        return true;
    };
    for (const auto& c : conditions) {
        bool consistent = true;
        switch (c.kind) {
            case RequirementCondition::Kind::identifier:
                consistent = pin(identifier, c.value);
                break;
            case RequirementCondition::Kind::leafOrganizationalUnit:
                consistent = pin(unit, c.value);
                break;
            case RequirementCondition::Kind::cdhash:
                consistent = pin(cdhash, c.value);
                break;
            case RequirementCondition::Kind::anchorAppleGeneric:
                facts.anchoredAtTrustAnchor = true;
                break;
        }
        if (!consistent) return std::nullopt;
    }
    if (identifier) facts.identifier = *identifier;
    if (unit) {
        facts.leafOrganizationalUnit = unit;
        facts.teamIdentifier = unit;
    }
    if (cdhash) facts.cdhash = *cdhash;
    return facts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<Requirement> requirement;
    try {
        requirement = Requirement::parse(text);
    } catch (const SecurityError&) {
        return 0;
    }
    // Its own text reads back as the same requirement.
    auto again = Requirement::parse(requirement->text());
    std::vector<std::vector<RequirementCondition>> alternatives;
    try {
        alternatives = requirement->alternatives();
    } catch (const SecurityError&) {
        return 0;
    }
    if (again.alternatives() != alternatives) std::abort();
    // Code that meets every condition of one alternative satisfies the whole requirement.
    for (const auto& alternative : alternatives) {
        if (alternative.empty()) std::abort();
        if (auto facts = factsMeeting(alternative); facts && !requirement->isSatisfiedBy(*facts))
            std::abort();
    }
    return 0;
}
