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
#include <mutex>
#include <string>
#include <vector>

#include "platform/Error.hpp"
#include "platform/mac/Protocol.hpp"

namespace tw::platform {

namespace {
std::mutex& rootMutex() {
    static std::mutex m;
    return m;
}
std::optional<std::filesystem::path>& explicitRoot() {
    static std::optional<std::filesystem::path> root;
    return root;
}
}  // namespace

void setMacRoot(std::optional<std::filesystem::path> root) {
    std::lock_guard lock(rootMutex());
    if (root) root = std::filesystem::absolute(*root).lexically_normal();
    explicitRoot() = std::move(root);
}

std::optional<std::filesystem::path> macRoot() {
    {
        std::lock_guard lock(rootMutex());
        if (explicitRoot()) return explicitRoot();
    }
    if (const char* env = std::getenv(std::string(kMacRootEnvironmentVariable).c_str());
        env != nullptr && *env != '\0') {
        return std::filesystem::absolute(env).lexically_normal();
    }
    // The program does not move while it runs, so where it lies is looked at once.
    static const std::optional<std::filesystem::path> holding = [] {
        std::error_code ec;
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::nullopt : macRootHolding(self);
    }();
    return holding;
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

}  // namespace

std::optional<std::filesystem::path> macRootHolding(const std::filesystem::path& program) {
    if (!program.is_absolute()) return std::nullopt;
    std::vector<uid_t> trusted{0, ::getuid(), ::geteuid()};
    struct stat programInfo {};
    if (::stat(program.c_str(), &programInfo) == 0) trusted.push_back(programInfo.st_uid);
    auto folder = program.lexically_normal().parent_path();
    while (true) {
        if (isTrustedMacRoot(folder, trusted)) return folder;
        if (folder == folder.root_path() || folder.empty()) return std::nullopt;
        folder = folder.parent_path();
    }
}

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows before ELOOP

// `relative` (normalised, no leading "..") resolved below `root`: every symbolic link met on the
// way is replaced by its target, read as if `root` were "/".
std::filesystem::path resolveInRoot(const std::filesystem::path& root,
                                    const std::filesystem::path& relative, FinalLink final,
                                    std::string_view shown) {
    std::vector<std::string> pending;  // components still to walk, last first
    for (const auto& part : relative) pending.insert(pending.begin(), part.string());
    std::vector<std::string> done;
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!done.empty()) done.pop_back();
            continue;
        }
        std::filesystem::path host = root;
        for (const auto& d : done) host /= d;
        host /= part;
        if (pending.empty() && final == FinalLink::keep) {
            done.push_back(std::move(part));
            break;
        }
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(host, ec))) {
            done.push_back(std::move(part));
            continue;
        }
        if (++links > kMaxLinks) throw Error("Too many symbolic links in " + std::string(shown));
        std::filesystem::path target = std::filesystem::read_symlink(host, ec);
        if (ec)
            throw Error("Could not read the symbolic link in " + std::string(shown) + ": " +
                        ec.message());
        if (target.is_absolute()) done.clear();
        std::vector<std::string> parts;
        for (const auto& t : target.relative_path()) parts.push_back(t.string());
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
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
    return resolveInRoot(root, relative, final, absoluteMacPath);
}

int openMacFile(std::string_view absoluteMacPath, int flags, unsigned mode) {
    if (absoluteMacPath.empty() || absoluteMacPath.front() != '/') {
        errno = EINVAL;
        return -1;
    }
    auto root = macRoot();
    if (!root) {
        errno = ENOENT;
        return -1;
    }
    int rootFd = ::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return -1;
    open_how how{};
    how.flags = std::uint64_t(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    std::string relative(absoluteMacPath.substr(1));
    if (relative.empty()) relative = ".";
    int fd = int(::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how));
    if (fd < 0 && errno == ENOSYS) {
        // A kernel before 5.6: resolve as above and open with the final link refused, which
        // leaves only the moment between the two to a link put in place meanwhile.
        try {
            auto host = macPath(absoluteMacPath,
                                (flags & O_NOFOLLOW) != 0 ? FinalLink::keep : FinalLink::follow);
            fd = ::open(host.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
        } catch (const Error&) {
            errno = ELOOP;
            fd = -1;
        }
    }
    int saved = errno;
    ::close(rootFd);
    errno = saved;
    return fd;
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
