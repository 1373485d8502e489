/*
 * Judges from a process's auxiliary vector, its entries in /proc and its executable whether it was
 * started sealed. Where a function returns text, that is the reason it was not, and an empty
 * optional means that the checks passed; startedSealed gives a plain yes or no instead. Whatever
 * cannot be read counts against the process.
 */
#include "platform/xpc/SealedPeer.hpp"

#include "platform/process/SealedStart.hpp"
#include "platform/xpc/CodeValidation.hpp"
#include "platform/xpc/PeerCheck.hpp"

namespace tw::platform::xpc {

namespace {

constexpr const char* kUnreadableRecord = "the kernel's record of its start cannot be read";

}  // namespace

std::optional<std::string> unsealedStartIn(std::string_view auxv) {
    const auto record = process::startRecordIn(auxv);
    if (!record) return kUnreadableRecord;
    return process::unsealedStart(*record);
}

namespace peercheck {

std::optional<std::string> unsealedProcess(const proc::ProcessFolder& process,
                                           const struct stat& exe) {
    const auto auxv = process.read("auxv");
    if (!auxv) return kUnreadableRecord;
    const auto record = process::startRecordIn(*auxv);
    if (!record) return kUnreadableRecord;
    // The group the executable grants, when it grants one.
    const auto granted =
        (exe.st_mode & S_ISGID) != 0 ? std::optional<gid_t>(exe.st_gid) : std::nullopt;
    // With mode 2755 and group 50 the record is judged against group 50; with mode 0755 no group
    // is passed.
    if (auto why = process::unsealedStart(*record, granted)) return why;
    // The entries of a process that may not be dumped belong to root (all but its folder, which
    // shows its user whatever it is).
    const auto entry = process.statOf("status");
    if (!entry) return "its process cannot be looked at";
    if (entry->st_uid != 0)
        return "its memory is open to the other processes of its user (it can be dumped)";
    const auto path = process.linkTarget("exe");
    if (!path || !path->is_absolute()) return "its executable has no path";
    using Kind = NotRootsAlone::Kind;
    // The path is only a name, so it is compared with exe, the file the caller found running.
    const auto why = notRootsAlone(*path, exe);
    if (!why) return std::nullopt;
    switch (why->kind) {
        case Kind::owner:
            return "its executable belongs to user " + std::to_string(exe.st_uid) + ", not to root";
        case Kind::writable:
            return "its executable can be changed by users other than root";
        case Kind::place:
            return "its executable " + path->string() +
                   " lies where others than root can change it (" + why->walk + ")";
        case Kind::notFile:
        case Kind::moved:
            break;
    }
    // Both notFile and moved leave the switch to end here, since in either case the path does not
    // lead to the running executable.
    return "its executable is no longer at " + path->string();
}

// Unlike unsealedProcess, this does not look at the executable's owner or folders. Root is spared
// the dumpable test because its entries belong to root either way, so their owner would tell
// nothing.
bool startedSealed(const proc::ProcessFolder& process, uid_t uid) {
    const auto auxv = process.read("auxv");
    const auto record = auxv ? process::startRecordIn(*auxv) : std::nullopt;
    return record && !process::unsealedStart(*record) &&
           (uid == 0 || proc::nonDumpable(process.fd()));
}

}  // namespace peercheck

}  // namespace tw::platform::xpc
