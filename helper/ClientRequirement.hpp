#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/security/Requirement.hpp"

namespace tw::helper {

// The code-signing requirement a client must meet to talk to the helper; none means no client
// may connect at all.
//
// The requirement the install script left in `file` is used when the file belongs to the Mac's
// root user, is writable by nobody else, is UTF-8 text and, trimmed, begins with the
// application's identifier requirement followed by a further condition that pins the
// application's signer. Otherwise the helper pins the application to its own developer: the
// identifier, a certificate chain to the Mac's anchor and a leaf certificate of the helper's own
// team. An identifier alone is never enough: any local program can claim an identifier, and
// the helper is a root daemon that switches the adapter off and keeps the Mac awake. A helper
// without a developer signature has no team to pin, so it admits a client only through a valid
// file that pins the application's code hash.
std::optional<std::string> loadClientRequirement(const std::filesystem::path& file,
                                                 const std::optional<std::string>& ownTeam);

// The requirement that pins the application to a developer team.
std::string teamRequirement(std::string_view team);

// Whether every way to satisfy `requirement` names the application's identifier and pins its
// signer: a code hash, or (unless `codeHashOnly`) a team whose certificate chains to the Mac's
// anchor. Judged on the parsed requirement, so an alternative added with "or" cannot slip by.
bool pinsApplicationSigner(const platform::security::Requirement& requirement, bool codeHashOnly);

}  // namespace tw::helper
