/*
 * Judges whether this process was started set-group-ID, then drops the extra ids. enterSealedStart
 * reads the ids first, because once they are dropped the real and effective group are equal and
 * tell nothing. It passes them with the kernel's AT_SECURE flag to unsealedStart, and keeps the
 * outcome in one process-wide record that sealedStart hands out. startRecordIn draws the same
 * facts from the bytes of an auxiliary vector, so one rule can judge either source.
 */
#include "platform/process/SealedStart.hpp"

#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tw::platform::process {

namespace {

SealedStart& found() {
    static SealedStart start;
    return start;
}

}  // namespace

const SealedStart& sealedStart() {
    return found();
}

std::optional<StartRecord> startRecordIn(std::string_view auxv) {
    std::optional<unsigned long> secure, gid, egid;
    // Only whole pairs are read: with 8-byte words a pair takes 16 bytes, so 40 bytes give two
    // pairs and the last 8 are ignored.
    for (std::size_t at = 0; at + 2 * sizeof(unsigned long) <= auxv.size();
         at += 2 * sizeof(unsigned long)) {
        unsigned long entry[2];
        // Copied out because the view's bytes need not be aligned for an unsigned long.
        std::memcpy(entry, auxv.data() + at, sizeof entry);
        if (entry[0] == AT_NULL) {
            // The optionals tell an entry that never appeared from one whose value is 0, such as
            // root's group.
            if (!secure || !gid || !egid) return std::nullopt;
            return StartRecord{*secure != 0, static_cast<gid_t>(*gid), static_cast<gid_t>(*egid)};
        }
        if (entry[0] == AT_SECURE) secure = entry[1];
        if (entry[0] == AT_GID) gid = entry[1];
        if (entry[0] == AT_EGID) egid = entry[1];
    }
    // The bytes ended before the terminator, so even three found values make no record.
    return std::nullopt;
}

std::optional<std::string> unsealedStart(const StartRecord& record,
                                         std::optional<gid_t> executableGroup) {
    // A secure start with groups 1000 and 950 was granted one; with 1000 and 1000 it was not.
    const bool granted = record.secure && record.group != record.effectiveGroup;
    if (!granted && executableGroup && *executableGroup == record.group) {
        return "its user's own group is " + std::to_string(record.group) +
               ", the group its executable grants, so starting it changes no group";
    }
    if (!record.secure) {
        return "the kernel did not start it in secure-execution mode (its executable grants no "
               "group, or it was started with no new privileges allowed)";
    }
    // A tracer keeps the kernel from granting the executable's group, though the start is still
    // marked secure: only a start that was given the group was one nobody could look into.
    if (!granted) {
        return "the kernel did not grant its executable's group as it started (it was traced as "
               "it started)";
    }
    return std::nullopt;
}

SealedStart enterSealedStart() {
    SealedStart& start = found();
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0) {
        start.failure =
            std::string("Couldn't read this program's own ids: ") + std::strerror(errno);
        return start;
    }
    start.sealed = !unsealedStart({::getauxval(AT_SECURE) != 0, rgid, egid});
    // The group first: giving up a user may take the right to change groups with it.
    if ((egid != rgid || sgid != rgid) && ::setresgid(rgid, rgid, rgid) != 0) {
        start.failure = std::string("Couldn't give up the group this program was started with: ") +
                        std::strerror(errno);
        return start;
    }
    // The saved id is compared and set too, as for the group: a process that kept it could switch
    // back to it later.
    if ((euid != ruid || suid != ruid) && ::setresuid(ruid, ruid, ruid) != 0) {
        start.failure = std::string("Couldn't give up the user this program was started as: ") +
                        std::strerror(errno);
        return start;
    }
    // The ids are read back instead of relying on the calls' success. A failure leaves `sealed` as
    // it was judged, so a caller has to look at both fields.
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0 ||
        euid != ruid || suid != ruid || egid != rgid || sgid != rgid) {
        start.failure = "This program still holds a group or user it was started with.";
    }
    return start;
}

}  // namespace tw::platform::process
