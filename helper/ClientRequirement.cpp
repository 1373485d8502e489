/*
 * Chooses the requirement text by which the application is recognised. An installed file takes
 * precedence if its owner, mode, encoding and conditions all pass; otherwise the text is built
 * from our own team identifier, and without a valid one there is no requirement. Each failed check
 * on the file gives an empty result rather than an error, so the caller simply moves on to the
 * next source.
 */
#include "helper/ClientRequirement.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "platform/MacUsers.hpp"
#include "platform/security/Certificate.hpp"
#include "platform/security/Requirement.hpp"
#include "shared/HelperConstants.hpp"

namespace tw::helper {

namespace HC = shared::HelperConstants;

namespace {

bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte is at i + extra, so a sequence cut off by the end of the text
        // is refused before anything past it is read.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are not UTF-8.
        static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        // The bytes E2 82 AC give 0x20AC, above the 0x800 that three bytes must reach; C0 80 gives
        // 0, below 0x80, and is refused.
        if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    // The cast matters: std::isspace is undefined for the negative values a signed char can hold.
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The installed requirement, when the file is one root wrote and it constrains the application
// beyond its identifier in every alternative (beyond its code hash when `codeHashOnly`).
std::optional<std::string> installedRequirement(const std::filesystem::path& file,
                                                bool codeHashOnly) {
    struct stat st {};
    // Mode 0644 passes; 0664 leaves the group's write bit and is refused, even when root owns the
    // file.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !platform::isMacRoot(st.st_uid) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || !isUtf8(text)) return std::nullopt;
    std::string_view requirement = trimmed(text);
    // A matching start does not bind what follows: an "or" later in the text can add an
    // alternative without these conditions, so the parsed form is checked as well.
    if (!requirement.starts_with(HC::appRequirement)) return std::nullopt;
    try {
        if (!pinsApplicationSigner(platform::security::Requirement::parse(requirement),
                                   codeHashOnly)) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The view points into the local text, so the result has to be a copy.
    return std::string(requirement);
}

}  // namespace

// The team goes between the quotes unescaped, so callers validate it first.
std::string teamRequirement(std::string_view team) {
    return std::string(HC::appRequirement) +
           " and anchor apple generic and certificate leaf[subject.OU] = \"" + std::string(team) +
           "\"";
}

bool pinsApplicationSigner(const platform::security::Requirement& requirement, bool codeHashOnly) {
    using Kind = platform::security::RequirementCondition::Kind;
    const auto alternatives = requirement.alternatives();
    // Meeting one alternative satisfies the whole requirement, so a single unpinned one would undo
    // the others.
    return std::all_of(alternatives.begin(), alternatives.end(), [&](const auto& conditions) {
        auto has = [&](Kind kind) {
            return std::any_of(conditions.begin(), conditions.end(),
                               [&](const auto& c) { return c.kind == kind; });
        };
        bool named = std::any_of(conditions.begin(), conditions.end(), [](const auto& c) {
            return c.kind == Kind::identifier && c.value == HC::appBundleIdentifier;
        });
        // Neither condition is enough alone: the anchor admits other developers' certificates, and
        // a certificate from elsewhere can carry any unit.
        bool team = has(Kind::anchorAppleGeneric) && has(Kind::leafOrganizationalUnit);
        return named && (has(Kind::cdhash) || (!codeHashOnly && team));
    });
}

std::optional<std::string> loadClientRequirement(const std::filesystem::path& file,
                                                 const std::optional<std::string>& ownTeam) {
    // A malformed team counts as none, which also makes the check of the installed file stricter.
    bool hasTeam = ownTeam && platform::security::isValidTeamIdentifier(*ownTeam);
    // Without a team of our own nothing but a code hash pins the application.
    if (auto installed = installedRequirement(file, !hasTeam)) return installed;
    if (hasTeam) return teamRequirement(*ownTeam);
    return std::nullopt;
}

}  // namespace tw::helper
