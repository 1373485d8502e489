/*
 * Decides whether a folder can be relied on, by holding the folders on the way to it to a policy
 * of trusted owners and write permissions. One walk goes down from "/" part by part, following
 * links itself, and hands back a descriptor of the folder it judged; the other starts from an open
 * descriptor and climbs through ".." to "/". Both judge what fstat reports on descriptors they
 * hold, so a rename meanwhile cannot swap the folder under judgement. The downward walk ends with
 * a folder, a refusal under the policy, or an errno value.
 */
#include "platform/fs/TrustedPath.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/fs/PathParts.hpp"

namespace tw::platform {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 256;  // folders above one another, looked at from below

// Group write counts as well: 0775 & 0022 leaves 0020, so such a folder is open to others.
bool writableByOthers(mode_t mode) {
    return (mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool stickyAndOpen(const struct stat& info) {
    return writableByOthers(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
}

// What the policy makes of one folder; `last` for the folder asked about.
std::optional<Untrusted> judge(const struct stat& info, const TrustPolicy& policy, bool last,
                               const std::string& shown) {
    auto untrusted = [&](Untrusted::Kind kind) {
        return Untrusted{kind, shown, last, info.st_uid, info.st_mode};
    };
    if (!S_ISDIR(info.st_mode)) return untrusted(Untrusted::Kind::notFolder);
    if (!policy.trusts(info.st_uid)) return untrusted(Untrusted::Kind::owner);
    if (writableByOthers(info.st_mode)) {
        // Mode 1777, as /tmp has, passes under allowedAbove while it is merely on the way, but is
        // refused when it is the folder asked about; allowed accepts it in both places.
        const bool stickyFine = (info.st_mode & S_ISVTX) != 0 &&
                                (policy.sticky == TrustPolicy::Sticky::allowed ||
                                 (policy.sticky == TrustPolicy::Sticky::allowedAbove && !last));
        if (!stickyFine) return untrusted(Untrusted::Kind::writable);
    }
    return std::nullopt;
}

struct Step {
    UniqueFd fd;
    std::string shown;
    struct stat info {};
};

}  // namespace

TrustPolicy TrustPolicy::rootOnly(Sticky sticky) {
    return TrustPolicy{{0}, sticky};
}

TrustPolicy TrustPolicy::rootOr(std::vector<uid_t> users, Sticky sticky) {
    users.insert(users.begin(), 0);
    return TrustPolicy{std::move(users), sticky};
}

bool TrustPolicy::trusts(uid_t uid) const {
    return std::find(owners.begin(), owners.end(), uid) != owners.end();
}

std::string Untrusted::sentence(const TrustPolicy& policy) const {
    std::string trusted = "root";
    for (uid_t uid : policy.owners) {
        if (uid != 0 && trusted.find(" " + std::to_string(uid)) == std::string::npos)
            trusted += " or user " + std::to_string(uid);
    }
    // Without a path to show, the wording rests on whether the folder asked about or one above it
    // was refused.
    const std::string what = shown.empty() ? (last ? "it" : "a folder above it") : shown;
    switch (kind) {
        case Kind::unreadable:
            return what + " cannot be looked at";
        case Kind::notFolder:
            return what + " is not a folder";
        case Kind::owner:
            return what + " belongs to user " + std::to_string(owner);
        case Kind::writable:
            return what + " can be changed by users other than " + trusted;
        case Kind::link:
            return "the link " + what + " in a folder anyone may add to belongs to user " +
                   std::to_string(owner);
        case Kind::changed:
            return what + " changed while it was looked at";
        case Kind::tooDeep:
            return "the folders above " + what + " are nested too deep";
    }
    return what + " cannot be trusted";
}

TrustedWalk openTrustedFolder(const fs::path& path, const TrustPolicy& policy) {
    TrustedWalk walk;
    auto fail = [&](int error) {
        walk.error = error;
        return std::move(walk);
    };
    auto refuse = [&](Untrusted why) {
        walk.refusal = std::move(why);
        return std::move(walk);
    };
    if (!path.is_absolute()) return fail(EINVAL);
    std::vector<Step> steps;
    auto startAtSlash = [&] {
        steps.clear();
        // O_PATH needs no read permission on the folder, yet serves for fstat and as the base of
        // the lookups below.
        Step step{UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), "/", {}};
        if (!step.fd.valid() || ::fstat(step.fd.get(), &step.info) != 0) return false;
        steps.push_back(std::move(step));
        return true;
    };
    if (!startAtSlash()) return fail(errno);

    PathParts parts(path);
    while (auto next = parts.next()) {
        const std::string part = std::move(*next);
        if (part == "..") {
            // The open folders from "/" down are kept, so ".." returns to the one already held; at
            // "/" it stays there, as in the kernel.
            if (steps.size() > 1) steps.pop_back();
            continue;
        }
        // This reference lasts only until steps changes: it must not be used after startAtSlash()
        // or push_back().
        const Step& here = steps.back();
        // Judged before the entry is looked up, because whoever may write to this folder decides
        // what the name leads to.
        if (auto why = judge(here.info, policy, false, here.shown)) return refuse(*why);
        const std::string shown = (fs::path(here.shown) / part).string();
        struct stat entry {};
        if (::fstatat(here.fd.get(), part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(errno);
        if (S_ISLNK(entry.st_mode)) {
            // Anyone may put a link into a sticky folder open to all, pointing anywhere.
            if (stickyAndOpen(here.info) && !policy.trusts(entry.st_uid))
                return refuse({Untrusted::Kind::link, shown, false, entry.st_uid, entry.st_mode});
            // One byte more than the reported size shows whether the target was cut off: a 10-byte
            // link gets 11 bytes, and if 11 come back it has grown since fstatat and the walk
            // gives up.
            std::string target(std::size_t(entry.st_size > 0 ? entry.st_size : 0) + 1, '\0');
            ssize_t n = ::readlinkat(here.fd.get(), part.c_str(), target.data(), target.size());
            if (n < 0 || std::size_t(n) >= target.size()) return fail(n < 0 ? errno : ELOOP);
            target.resize(std::size_t(n));
            if (!parts.follow(target)) return fail(ELOOP);
            // An absolute target drops the folders walked so far and begins again at "/"; a
            // relative one goes on from the folder holding the link, which is still the last step.
            if (!target.empty() && target.front() == '/' && !startAtSlash()) return fail(errno);
            continue;
        }
        if (!S_ISDIR(entry.st_mode)) return fail(ENOTDIR);
        // With O_NOFOLLOW, a link put in the folder's place since fstatat makes the open fail
        // instead of being followed.
        Step step{UniqueFd(::openat(here.fd.get(), part.c_str(),
                                    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                  shown,
                  {}};
        // It was a folder a moment ago.
        if (!step.fd.valid()) return refuse({Untrusted::Kind::changed, shown, parts.atEnd(), 0, 0});
        // The next judgement uses this result rather than entry, since only this one surely
        // describes the folder now held.
        if (::fstat(step.fd.get(), &step.info) != 0) return fail(errno);
        steps.push_back(std::move(step));
    }
    Step& last = steps.back();
    // The loop judges a folder only when looking up something in it, so the final one is still
    // due; for the path "/" this is the sole judgement.
    if (auto why = judge(last.info, policy, true, last.shown)) return refuse(*why);
    walk.folder = TrustedFolder{std::move(last.fd), last.info};
    return walk;
}

std::optional<Untrusted> untrustedAbove(int folderFd, const TrustPolicy& policy,
                                        const std::optional<fs::path>& shown) {
    std::optional<fs::path> name = shown;
    if (name) *name = name->lexically_normal();
    auto named = [&] { return name ? name->string() : std::string(); };
    // A duplicate, because current is closed and replaced on the way up while the caller's
    // descriptor must stay open.
    UniqueFd current(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    struct stat now {};
    if (!current.valid() || ::fstat(current.get(), &now) != 0)
        return Untrusted{Untrusted::Kind::unreadable, named(), true, 0, 0};
    if (auto why = judge(now, policy, true, named())) return why;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        UniqueFd up(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        // The name climbs in step with the descriptor, but only for messages; the folder judged is
        // the one the kernel gives for "..".
        if (name) *name = name->parent_path();
        struct stat parent {};
        if (!up.valid() || ::fstat(up.get(), &parent) != 0)
            return Untrusted{Untrusted::Kind::unreadable, named(), false, 0, 0};
        // "/" is its own parent.
        if (parent.st_dev == now.st_dev && parent.st_ino == now.st_ino) return std::nullopt;
        if (auto why = judge(parent, policy, false, named())) return why;
        current = std::move(up);
        now = parent;
    }
    return Untrusted{Untrusted::Kind::tooDeep, shown ? shown->string() : "", true, 0, 0};
}

}  // namespace tw::platform
