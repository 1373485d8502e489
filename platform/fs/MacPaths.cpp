#include "platform/fs/MacPaths.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Error.hpp"
#include "platform/fs/PathParts.hpp"
#include "platform/fs/TrustedPath.hpp"
#include "platform/mac/Protocol.hpp"

namespace tw::platform {

namespace {

namespace fs = std::filesystem;

// Where the root came from decides whom it is trusted for: the owner of this very program, who
// could change the program anyway, is trusted for the disk that holds it.
enum class RootSource { given, holdingProgram };

struct ChosenRoot {
    fs::path path;
    RootSource source = RootSource::given;
};

// The disk this program holds: the root's folder, opened when the root was first used.
struct HeldRoot {
    fs::path path;
    UniqueFd fd;
    struct stat info {};

    void release() {
        fd.reset();
        path.clear();
    }
};

std::mutex& rootMutex() {
    static std::mutex m;
    return m;
}
std::optional<fs::path>& explicitRoot() {
    static std::optional<fs::path> root;
    return root;
}
HeldRoot& heldRoot() {
    static HeldRoot held;
    return held;
}

std::optional<uid_t> ownerOfThisProgram() {
    struct stat info {};
    if (::stat("/proc/self/exe", &info) != 0) return std::nullopt;
    return info.st_uid;
}

std::optional<ChosenRoot> chooseRootLocked() {
    if (explicitRoot()) return ChosenRoot{*explicitRoot(), RootSource::given};
    if (const char* env = std::getenv(std::string(kMacRootEnvironmentVariable).c_str());
        env != nullptr && *env != '\0') {
        return ChosenRoot{fs::absolute(env).lexically_normal(), RootSource::given};
    }
    // The program does not move while it runs, so where it lies is looked at once.
    static const std::optional<fs::path> holding = [] {
        std::error_code ec;
        auto self = fs::read_symlink("/proc/self/exe", ec);
        return ec ? std::nullopt : macRootHolding(self);
    }();
    if (holding) return ChosenRoot{*holding, RootSource::holdingProgram};
    return std::nullopt;
}

std::vector<uid_t> trustedUsers(RootSource source) {
    std::vector<uid_t> trusted{0, ::getuid(), ::geteuid()};
    if (source == RootSource::holdingProgram) {
        if (auto owner = ownerOfThisProgram()) trusted.push_back(*owner);
    }
    return trusted;
}

std::string quotedForShell(const std::string& path) {
    std::string out = "'";
    for (char c : path) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

std::string whoMayWrite(mode_t mode) {
    return (mode & S_IWOTH) != 0 ? "anyone may write to it" : "its group may write to it";
}

[[noreturn]] void refuse(const fs::path& root, const std::string& why) {
    throw MacRootRefused("The simulated Mac's disk at " + root.string() +
                         " cannot be trusted: " + why);
}

// The trusted path to a Mac's disk: the folders above it may be sticky (as /tmp is), the disk's
// own folder may not, as others could add folders the Mac does not have yet.
TrustPolicy rootPolicy(const std::vector<uid_t>& trusted) {
    return TrustPolicy{trusted, TrustPolicy::Sticky::allowedAbove};
}

// Why the walk to the root refused it, in words that say what to change.
[[noreturn]] void refuseFor(const fs::path& root, const Untrusted& why) {
    using Kind = Untrusted::Kind;
    const std::string owner = std::to_string(why.owner);
    if (why.kind == Kind::owner && why.last) {
        refuse(root,
               "it belongs to user " + owner + "; use a Mac whose disk belongs to you or to root");
    }
    if (why.kind == Kind::writable && why.last) {
        refuse(root, "other users can change it (" + whoMayWrite(why.mode) +
                         "); take their write permission away (chmod go-w " +
                         quotedForShell(root.string()) + ")");
    }
    switch (why.kind) {
        case Kind::owner:
            refuse(root, "the folder " + why.shown + " above it belongs to user " + owner +
                             ", who could put another disk in its place; move the Mac into a "
                             "folder that belongs to you or to root");
        case Kind::writable:
            refuse(root, "the folder " + why.shown + " above it can be changed by other users (" +
                             whoMayWrite(why.mode) +
                             "); take their write permission away (chmod go-w " +
                             quotedForShell(why.shown) +
                             ") or move the Mac into a folder only you or root can change");
        case Kind::link:
            // In a sticky folder anyone may leave a link, pointing it wherever they like.
            refuse(root, "the link " + why.shown + " on the way to it belongs to user " + owner +
                             ", who could point it at another disk; use the path it leads to, or "
                             "a link of your own or of root");
        case Kind::changed:
            refuse(root, "the folder " + why.shown + " changed while it was looked at");
        default:
            refuse(root, why.sentence(TrustPolicy{}));
    }
}

// Opens the folder `root` along a trusted path (openTrustedFolder). Answers the descriptor and
// what it is, or -1 with errno set when there is no such folder; throws MacRootRefused.
int openAlongTrustedPath(const fs::path& root, const std::vector<uid_t>& trusted,
                         struct stat& info) {
    TrustedWalk walk = openTrustedFolder(root, rootPolicy(trusted));
    if (walk.refusal) refuseFor(root, *walk.refusal);
    if (!walk.folder) {
        errno = walk.error;
        return -1;
    }
    info = walk.folder->info;
    return walk.folder->fd.release();
}

// The disk of the configured root, taken hold of on first use. None when no root is configured
// or nothing is there yet. Called with rootMutex() held; the descriptor stays valid while it is.
const HeldRoot* holdLocked() {
    auto chosen = chooseRootLocked();
    HeldRoot& held = heldRoot();
    if (!chosen) {
        held.release();
        return nullptr;
    }
    if (held.fd.valid() && held.path == chosen->path) {
        struct stat now {};
        // Kept even when moved away; taken afresh only when it was removed (the Mac was laid out
        // again there), judged as on first use.
        if (::fstat(held.fd.get(), &now) == 0 && now.st_nlink > 0) return &held;
    }
    held.release();
    struct stat info {};
    int fd = openAlongTrustedPath(chosen->path, trustedUsers(chosen->source), info);
    if (fd < 0) return nullptr;
    held.path = chosen->path;
    held.fd.reset(fd);
    held.info = info;
    return &held;
}

}  // namespace

void setMacRoot(std::optional<std::filesystem::path> root) {
    std::lock_guard lock(rootMutex());
    if (root) root = std::filesystem::absolute(*root).lexically_normal();
    explicitRoot() = std::move(root);
    heldRoot().release();
}

std::optional<std::filesystem::path> macRoot() {
    std::lock_guard lock(rootMutex());
    if (auto chosen = chooseRootLocked()) return chosen->path;
    return std::nullopt;
}

bool holdMacRoot() {
    std::lock_guard lock(rootMutex());
    return holdLocked() != nullptr;
}

std::optional<uid_t> macRootOwner() {
    std::lock_guard lock(rootMutex());
    try {
        if (const HeldRoot* held = holdLocked()) return held->info.st_uid;
    } catch (const MacRootRefused&) {
    }
    return std::nullopt;
}

namespace {

bool writableByOwnerAlone(const struct stat& info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether `folder` is the root of an initialised Mac that belongs to one of `trusted`. Nothing
// on the way may be a symbolic link: the checks are about the entries themselves.
bool isTrustedMacRoot(const std::filesystem::path& folder, const std::vector<uid_t>& trusted) {
    struct stat root {};
    if (::lstat(folder.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) return false;
    if (std::find(trusted.begin(), trusted.end(), root.st_uid) == trusted.end()) return false;
    if (!writableByOwnerAlone(root)) return false;
    const auto state = folder / std::string(mac::protocol::kStateFolder);
    struct stat stateInfo {};
    if (::lstat(state.c_str(), &stateInfo) != 0 || !S_ISDIR(stateInfo.st_mode) ||
        stateInfo.st_uid != root.st_uid || !writableByOwnerAlone(stateInfo)) {
        return false;
    }
    const auto machine = state / std::string(mac::protocol::kMachineFileName);
    struct stat machineInfo {};
    return ::lstat(machine.c_str(), &machineInfo) == 0 && S_ISREG(machineInfo.st_mode) &&
           machineInfo.st_uid == root.st_uid && writableByOwnerAlone(machineInfo);
}

bool liesAlongTrustedPath(const std::filesystem::path& folder, const std::vector<uid_t>& trusted) {
    try {
        struct stat info {};
        int fd = openAlongTrustedPath(folder, trusted, info);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    } catch (const MacRootRefused&) {
        return false;
    }
}

}  // namespace

std::optional<std::filesystem::path> macRootHolding(const std::filesystem::path& program) {
    if (!program.is_absolute()) return std::nullopt;
    std::vector<uid_t> trusted{0, ::getuid(), ::geteuid()};
    struct stat programInfo {};
    if (::stat(program.c_str(), &programInfo) == 0) trusted.push_back(programInfo.st_uid);
    auto folder = program.lexically_normal().parent_path();
    while (true) {
        if (isTrustedMacRoot(folder, trusted) && liesAlongTrustedPath(folder, trusted)) {
            return folder;
        }
        if (folder == folder.root_path() || folder.empty()) return std::nullopt;
        folder = folder.parent_path();
    }
}

namespace {

// `relative` (normalised, no leading "..") resolved below `root`: every symbolic link met on the
// way is replaced by its target, read as if `root` were "/".
std::filesystem::path resolveInRoot(const std::filesystem::path& root,
                                    const std::filesystem::path& relative, FinalLink final,
                                    std::string_view shown) {
    PathParts parts(relative);
    std::vector<std::string> done;
    while (auto next = parts.next()) {
        std::string part = std::move(*next);
        if (part == "..") {
            if (!done.empty()) done.pop_back();
            continue;
        }
        std::filesystem::path host = root;
        for (const auto& d : done) host /= d;
        host /= part;
        if (parts.atEnd() && final == FinalLink::keep) {
            done.push_back(std::move(part));
            break;
        }
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(host, ec))) {
            done.push_back(std::move(part));
            continue;
        }
        std::filesystem::path target = std::filesystem::read_symlink(host, ec);
        if (ec)
            throw Error("Could not read the symbolic link in " + std::string(shown) + ": " +
                        ec.message());
        if (!parts.follow(target)) throw Error("Too many symbolic links in " + std::string(shown));
        if (target.is_absolute()) done.clear();
    }
    std::filesystem::path out = root;
    for (const auto& d : done) out /= d;
    return out;
}

std::filesystem::path relativeOf(std::string_view absoluteMacPath) {
    if (absoluteMacPath.empty() || absoluteMacPath.front() != '/') {
        throw Error("Not an absolute path: " + std::string(absoluteMacPath));
    }
    std::filesystem::path relative =
        std::filesystem::path(std::string(absoluteMacPath.substr(1))).lexically_normal();
    if (!relative.empty() && *relative.begin() == "..") {
        throw Error("Path leaves the Mac's disk: " + std::string(absoluteMacPath));
    }
    if (relative == ".") relative.clear();
    return relative;
}

std::filesystem::path requireRoot() {
    auto root = macRoot();
    if (!root) {
        throw Error("No simulated Mac is configured (set " +
                    std::string(kMacRootEnvironmentVariable) + ")");
    }
    return *root;
}

}  // namespace

std::filesystem::path macPath(std::string_view absoluteMacPath, FinalLink final) {
    auto relative = relativeOf(absoluteMacPath);
    auto root = requireRoot();
    {
        std::lock_guard lock(rootMutex());
        if (const HeldRoot* held = holdLocked()) {
            // The answer names the root by its path: only while that path leads to the disk held.
            struct stat named {};
            if (::stat(held->path.c_str(), &named) != 0 || named.st_dev != held->info.st_dev ||
                named.st_ino != held->info.st_ino) {
                throw MacRootRefused("The simulated Mac's disk at " + held->path.string() +
                                     " was moved away or replaced while this program ran; start "
                                     "the program again to use what is there now");
            }
        }
    }
    return resolveInRoot(root, relative, final, absoluteMacPath);
}

namespace {

// `relative` (normalised, without "..") opened beneath `rootFd` one folder at a time, no link
// followed, for a kernel without openat2.
int openBeneathByHand(int rootFd, const std::filesystem::path& relative, int flags, unsigned mode) {
    std::vector<std::string> parts;
    for (const auto& part : relative) parts.push_back(part.string());
    if (parts.empty()) return ::openat(rootFd, ".", flags | O_CLOEXEC, mode);
    int dir = rootFd;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = ::openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int saved = errno;
        if (dir != rootFd) ::close(dir);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        dir = next;
    }
    int fd = ::openat(dir, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    int saved = errno;
    if (dir != rootFd) ::close(dir);
    errno = saved;
    return fd;
}

}  // namespace

int openMacFile(std::string_view absoluteMacPath, int flags, unsigned mode) {
    std::filesystem::path relative;
    try {
        relative = relativeOf(absoluteMacPath);
    } catch (const Error&) {
        errno = EINVAL;
        return -1;
    }
    // A copy of the held descriptor, so that an open that waits (a FIFO, a slow disk) holds up
    // nobody else's use of the root.
    int rootFd = -1;
    {
        std::lock_guard lock(rootMutex());
        const HeldRoot* held = nullptr;
        try {
            held = holdLocked();
        } catch (const MacRootRefused&) {
            errno = EACCES;
            return -1;
        }
        if (held == nullptr) {
            errno = ENOENT;
            return -1;
        }
        rootFd = ::fcntl(held->fd.get(), F_DUPFD_CLOEXEC, 0);
        if (rootFd < 0) return -1;
    }
    open_how how{};
    how.flags = std::uint64_t(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string name = relative.empty() ? std::string(".") : relative.string();
    int fd = -1;
    // EAGAIN: a rename somewhere on the Mac's disk raced the lookup; it is safe to look again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        fd = int(::syscall(SYS_openat2, rootFd, name.c_str(), &how, sizeof how));
        if (fd >= 0 || errno != EAGAIN) break;
    }
    if (fd < 0 && errno == ENOSYS) fd = openBeneathByHand(rootFd, relative, flags, mode);
    int saved = errno;
    ::close(rootFd);
    errno = saved;
    return fd;
}

std::string readMacFile(std::string_view absoluteMacPath, std::size_t limit) {
    const std::string shown(absoluteMacPath);
    auto failed = [&](int error) {
        std::string why = std::strerror(error);
        if (error == EACCES) {
            try {
                holdMacRoot();
            } catch (const MacRootRefused& refused) {
                why = refused.what();
            }
        }
        return Error("Could not read " + shown + " on the simulated Mac: " + why);
    };
    int fd = openMacFile(absoluteMacPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) throw failed(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        throw failed(error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw Error("Could not read " + shown + " on the simulated Mac: it is not a file");
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            throw failed(error);
        }
        if (n == 0) break;
        text.append(buffer, std::size_t(n));
        if (text.size() > limit) {
            ::close(fd);
            throw Error("Could not read " + shown + " on the simulated Mac: it is larger than " +
                        std::to_string(limit) + " bytes");
        }
    }
    ::close(fd);
    return text;
}

std::optional<std::string> toMacPath(const std::filesystem::path& hostPath) {
    auto root = macRoot();
    if (!root) return std::nullopt;
    auto normal = std::filesystem::absolute(hostPath).lexically_normal();
    auto rel = normal.lexically_relative(*root);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    std::string s = rel.generic_string();
    if (s == ".") return std::string("/");
    return "/" + s;
}

}  // namespace tw::platform
