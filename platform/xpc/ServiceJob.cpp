/*
 * Decides whether a root process at the other end of a socket may be taken for the service a
 * client asked for, without reading that process. checkServiceJob goes from the cheap facts to the
 * costly one: the peer's user, the socket's folder and entry, the launcher's job and its pid, and
 * last the program's code, whose verdict may come from a cache. The first failed step ends the
 * check with its reason.
 */
#include "platform/xpc/ServiceJob.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/MacUsers.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/fs/TrustedPath.hpp"
#include "platform/mac/Protocol.hpp"
#include "platform/mac/Transport.hpp"
#include "platform/security/SecurityError.hpp"
#include "platform/security/StaticCode.hpp"

namespace tw::platform::xpc {

namespace {

bool rootsOwn(uid_t uid) {
    return uid == 0 || isMacRoot(uid);
}

// The zero timeout makes this a glance, not a wait: no event means the peer is still there.
// Waiting data does not show up here, since only hang-ups and errors are asked for or reported. A
// failing poll counts as closed.
bool connectionOpen(int socketFd) {
    pollfd p{socketFd, POLLRDHUP, 0};
    int n = ::poll(&p, 1, 0);
    return n == 0 || (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0);
}

using Fd = UniqueFd;

}  // namespace

std::optional<ServiceJob> launchdJobOffering(const std::string& serviceName) {
    namespace proto = platform::mac::protocol;
    OrderedJson reply;
    try {
        reply = platform::mac::systemTransport().call(
            {{std::string(proto::kOp), proto::op::launchdJob},
             {std::string(proto::launchdField::service), serviceName}});
    } catch (const std::exception&) {
        return std::nullopt;  // no simulated Mac to ask
    }
    if (!reply.value(std::string(proto::kOk), false) ||
        !reply.value(std::string(proto::clientField::found), false))
        return std::nullopt;
    const auto program = reply.find(std::string(proto::launchdField::program));
    if (program == reply.end() || !program->is_string()) return std::nullopt;
    ServiceJob job{program->get<std::string>(), std::nullopt};
    const auto pid = reply.find(std::string(proto::launchdField::pid));
    // A pid that is absent, not an integer, or 0 or less leaves the job without one, and
    // checkServiceJob then refuses it.
    if (pid != reply.end() && pid->is_number_integer() && pid->get<long long>() > 0)
        job.pid = static_cast<pid_t>(pid->get<long long>());
    return job;
}

std::optional<std::string> folderOpenToOthers(int folderFd) {
    const auto why = untrustedAbove(
        folderFd, TrustPolicy::rootOr({macRootUid()}, TrustPolicy::Sticky::allowedAbove));
    if (!why) return std::nullopt;
    using Kind = Untrusted::Kind;
    const std::string owner = std::to_string(why->owner);
    switch (why->kind) {
        case Kind::owner:
            return why->last ? "it belongs to user " + owner
                             : "a folder above it belongs to user " + owner;
        case Kind::writable:
            return why->last ? "others may write to it" : "others may write to a folder above it";
        case Kind::tooDeep:
            return "the folders above it are nested too deep";
        default:
            return why->last ? "it cannot be looked at" : "a folder above it cannot be looked at";
    }
}

PeerVerdict checkServiceJob(int socketFd, const PeerCredentials& peer,
                            const security::Requirement& requirement,
                            const ServiceJobCheck& check) {
    using Kind = PeerVerdict::Kind;
    const std::string who = "the process " + std::to_string(peer.pid);
    auto refuse = [&](const std::string& reason) -> PeerVerdict {
        // A daemon that ended meanwhile is being restarted, perhaps by the launcher; it is not
        // judged, and may be asked again.
        if (!connectionOpen(socketFd))
            return {Kind::gone, who + " ended while it was being checked", nullptr, {}};
        return {Kind::refused, reason, nullptr, {}};
    };
    if (!rootsOwn(peer.uid))
        return refuse(who + " runs as user " + std::to_string(peer.uid) + ", not as root");

    // Only the Mac's root can have bound a socket in a folder only the Mac's root can change.
    if (auto why = folderOpenToOthers(check.folderFd))
        return refuse("The folder of its socket could be changed by others: " + *why);
    struct stat entry {};
    // A symbolic link is looked at itself rather than followed, so a link to a root socket
    // elsewhere fails the socket test.
    if (::fstatat(check.folderFd, check.serviceName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(entry.st_mode) || !rootsOwn(entry.st_uid))
        return refuse("Its socket is not root's");

    // The process is the one the launcher runs for the service.
    auto job = check.job ? check.job(check.serviceName) : launchdJobOffering(check.serviceName);
    if (!job) return refuse("No job of the Mac's service launcher offers " + check.serviceName);
    // A job that isn't running and one that runs under another pid are both refused: with job pid
    // 310 and peer 412, the reason names both numbers.
    if (!job->pid || *job->pid != peer.pid) {
        return refuse(who + " is not the one the Mac's service launcher runs for " +
                      check.serviceName +
                      (job->pid ? " (process " + std::to_string(*job->pid) + ")" : ""));
    }

    // Its program, in folders only root can change, satisfies the requirement.
    const std::filesystem::path program(job->program);
    if (!program.is_absolute() || !program.has_parent_path() || !program.has_filename())
        return refuse("The launcher names no program for " + check.serviceName);
    // From here on the program is reached through descriptors: the folder that is judged is the
    // one openat searches, and the file that is judged is the one whose code is read, even if a
    // path is renamed in between.
    Fd folder(openMacFile(program.parent_path().string(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return refuse("Couldn't open the folder of " + job->program + ": " + std::strerror(errno));
    }
    if (auto why = folderOpenToOthers(folder.get()))
        return refuse("The folder of " + job->program + " could be changed by others: " + *why);
    // A link as the last component makes this open fail.
    Fd file(::openat(folder.get(), program.filename().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0) {
        return refuse("Couldn't read " + job->program + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode) || !rootsOwn(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refuse(job->program + " is not a file only root can change");

    const ExecutableIdentity identity = ExecutableIdentity::of(st);
    std::optional<CodeVerdicts::Verdict> verdict;
    // Kept by the user who owns the program, as every user's verdicts are kept apart.
    if (check.verdicts) verdict = check.verdicts->find(st.st_uid, identity, requirement.text());
    if (!verdict) {
        try {
            auto code = security::StaticCode::createWithFile(
                file.get(), job->program,
                {check.limits.maxExecutableSize, check.limits.deadline, {}});
            try {
                code.checkValidity(security::flags::strictValidate, requirement);
                // A failed validity check is a verdict too and is remembered like a success; only
                // the refusal text tells them apart.
                verdict = CodeVerdicts::Verdict{};
            } catch (const security::SecurityError& e) {
                verdict = CodeVerdicts::Verdict{e.what()};
            }
        } catch (const security::SecurityError& e) {
            // A file that could not be read says nothing about its code, so this answer is not
            // remembered and the next check reads again.
            if (e.kind() == security::SecurityError::Kind::unreadable) return refuse(e.what());
            verdict = CodeVerdicts::Verdict{e.what()};
        }
        // The verdict is remembered only when the file still has the identity it had before the
        // read; otherwise it serves this check alone, as it may describe a mix of old and new
        // content.
        struct stat after {};
        if (check.verdicts && ::fstat(file.get(), &after) == 0 &&
            ExecutableIdentity::of(after) == identity)
            check.verdicts->remember(st.st_uid, identity, requirement.text(), *verdict);
    }
    if (verdict->refusal) return refuse(*verdict->refusal);
    // Checking the code takes time, and the pid compared above means something only as long as
    // that process lives, so the connection is looked at once more before the peer is accepted.
    if (!connectionOpen(socketFd))
        return {Kind::gone, who + " ended while it was being checked", nullptr, {}};
    return {Kind::satisfied, "", nullptr, {}};
}

}  // namespace tw::platform::xpc
