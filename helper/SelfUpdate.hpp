#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Replacing the installed helper with a newer executable that the application hands over. The
// new file must be signed by the same developer as the running helper; it is staged next to
// the installed one, checked there, and renamed over it in one step.
namespace tw::helper::SelfUpdate {

// The team identifier of this process's signature, as the signing information tells it; none
// when the process is unsigned, ad-hoc signed or its executable cannot be read.
std::optional<std::string> signedTeamOfThisProcess();

// The new executable's bytes: an absolute path to a regular file (not a link) of 1 byte to just
// under 64 MiB. Throws HelperFailure.
std::vector<char> readNewHelper(const std::string& path);

// The staged file must carry the helper's identifier and a developer signature of `team`,
// anchored at the Mac's trust anchor. Throws HelperFailure.
void verifyNewHelper(const std::filesystem::path& staged, const std::string& team);

// The whole replacement of `installed` (a host path) by the file at `path` (a Mac path as the
// application sends it, resolved on the Mac's disk). `ownTeam` is the running helper's team, or
// none when it has no developer signature. No staging file is left behind by a refusal, and the
// installed executable changes only by the final rename.
void replaceHelper(const std::string& path, const std::optional<std::string>& ownTeam,
                   const std::filesystem::path& installed);

// The largest file accepted as a new helper.
inline constexpr std::uintmax_t kMaximumSize = 67'108'863;

}  // namespace tw::helper::SelfUpdate
