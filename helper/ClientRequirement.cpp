#include "helper/ClientRequirement.hpp"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "platform/MacUsers.hpp"
#include "platform/security/Certificate.hpp"
#include "platform/security/Crypto.hpp"
#include "platform/security/Requirement.hpp"
#include "shared/HelperConstants.hpp"

namespace tw::helper {

namespace HC = shared::HelperConstants;
namespace crypto = platform::security::crypto;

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
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are not UTF-8.
        static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The installed requirement, when the file is one root wrote and it constrains the application
// beyond its identifier.
std::optional<std::string> installedRequirement(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !platform::isMacRoot(st.st_uid) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || !isUtf8(text)) return std::nullopt;
    std::string_view requirement = trimmed(text);
    if (!requirement.starts_with(HC::appRequirement)) return std::nullopt;
    if (!requirement.substr(HC::appRequirement.size()).starts_with(" and ")) return std::nullopt;
    try {
        platform::security::Requirement::parse(requirement);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return std::string(requirement);
}

}  // namespace

std::string teamRequirement(std::string_view team) {
    return std::string(HC::appRequirement) + " and anchor apple generic and certificate leaf[subject.OU] = \"" +
           std::string(team) + "\"";
}

bool pinsCodeHashOnly(std::string_view text) {
    if (!text.starts_with(" and ")) return false;
    text.remove_prefix(5);
    bool sawHash = false;
    while (true) {
        text = trimmed(text);
        if (text.empty()) return sawHash;
        if (text.front() == '(' || text.front() == ')') {
            text.remove_prefix(1);
        } else if (text.starts_with("or") && (text.size() == 2 || !std::isalnum(static_cast<unsigned char>(text[2])))) {
            text.remove_prefix(2);
        } else if (text.starts_with("cdhash")) {
            text = trimmed(text.substr(6));
            if (!text.starts_with("H\"")) return false;
            auto end = text.find('"', 2);
            if (end == std::string_view::npos) return false;
            std::array<std::uint8_t, 20> hash{};
            if (!crypto::fromHex(text.substr(2, end - 2), hash)) return false;
            sawHash = true;
            text.remove_prefix(end + 1);
        } else {
            return false;
        }
    }
}

std::optional<std::string> loadClientRequirement(const std::filesystem::path& file,
                                                 const std::optional<std::string>& ownTeam) {
    bool hasTeam = ownTeam && platform::security::isValidTeamIdentifier(*ownTeam);
    if (auto installed = installedRequirement(file)) {
        if (hasTeam || pinsCodeHashOnly(std::string_view(*installed).substr(HC::appRequirement.size()))) {
            return installed;
        }
    }
    if (hasTeam) return teamRequirement(*ownTeam);
    return std::nullopt;
}

}  // namespace tw::helper
