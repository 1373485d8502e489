#pragma once

// Whether nobody but trusted users can change a folder and every folder above it: nobody else
// could then put another file or folder in the place of one of ours. One rule for every program
// of the system, with the users it trusts and what it makes of sticky folders named in a policy.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/UniqueFd.hpp"

namespace tw::platform {

struct TrustPolicy {
    // A folder its group or others may write to lets them add entries; when it is sticky they
    // cannot rename or remove the entries of others, so what lies below it is judged in turn.
    enum class Sticky {
        refused,       // no folder may be written by others, sticky or not
        allowedAbove,  // the folders above may be sticky, the folder itself may not
        allowed,       // any folder may be sticky
    };

    std::vector<uid_t> owners;  // whose folders (and links) are trusted
    Sticky sticky = Sticky::allowedAbove;

    // Root alone (uid 0).
    static TrustPolicy rootOnly(Sticky sticky);
    // Root and the users given.
    static TrustPolicy rootOr(std::vector<uid_t> users, Sticky sticky);

    bool trusts(uid_t uid) const;
};

// The first thing on a path that the policy does not trust.
struct Untrusted {
    enum class Kind {
        unreadable,  // it cannot be looked at
        notFolder,   // it is not a folder
        owner,       // it belongs to a user the policy does not trust
        writable,    // its group or others may write to it
        link,        // a link in a sticky folder others may write to, of a user not trusted
        changed,     // it was replaced while it was looked at
        tooDeep,     // the folders above go on and on
    };
    Kind kind = Kind::unreadable;
    // The folder (or link) as the walk names it; empty where the walk knows no names.
    std::string shown;
    // Whether it is the folder the walk was asked about, not one above it.
    bool last = false;
    uid_t owner = 0;
    mode_t mode = 0;

    // "P belongs to user N", "P can be changed by users other than root or user 1000", ...
    std::string sentence(const TrustPolicy& policy) const;
};

// A folder opened along a trusted path (O_PATH), and what it was when judged.
struct TrustedFolder {
    UniqueFd fd;
    struct stat info {};
};

struct TrustedWalk {
    std::optional<TrustedFolder> folder;  // when the whole way is trusted
    std::optional<Untrusted> refusal;     // when something on it is not
    int error = 0;                        // errno, when the path leads nowhere (ENOENT, ELOOP...)
};

// Opens the folder `path` (absolute) by walking from this machine's "/", judging every folder
// before an entry of it is looked up, and the folder itself last. A symbolic link on the way is
// followed, as it lies in a folder already judged; but in a sticky folder that others may write
// to, only a link of a trusted user is (anyone may put one there).
TrustedWalk openTrustedFolder(const std::filesystem::path& path, const TrustPolicy& policy);

// Judges the open folder `folderFd`, then every folder above it up to "/" through "..": the
// folders the descriptor really lies in, whatever any path says. `shown` names the folder, and
// its parents the ones above, for the answer; without it the answer names none.
std::optional<Untrusted> untrustedAbove(int folderFd, const TrustPolicy& policy,
                                        const std::optional<std::filesystem::path>& shown = {});

}  // namespace tw::platform
