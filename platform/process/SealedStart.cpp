#include "platform/process/SealedStart.hpp"

#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

SealedStart enterSealedStart() {
    SealedStart& start = found();
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0) {
        start.failure =
            std::string("Couldn't read this program's own ids: ") + std::strerror(errno);
        return start;
    }
    start.sealed = ::getauxval(AT_SECURE) != 0 && egid != rgid;
    // The group first: giving up a user may take the right to change groups with it.
    if ((egid != rgid || sgid != rgid) && ::setresgid(rgid, rgid, rgid) != 0) {
        start.failure = std::string("Couldn't give up the group this program was started with: ") +
                        std::strerror(errno);
        return start;
    }
    if ((euid != ruid || suid != ruid) && ::setresuid(ruid, ruid, ruid) != 0) {
        start.failure = std::string("Couldn't give up the user this program was started as: ") +
                        std::strerror(errno);
        return start;
    }
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0 ||
        euid != ruid || suid != ruid || egid != rgid || sgid != rgid) {
        start.failure = "This program still holds a group or user it was started with.";
    }
    return start;
}

}  // namespace tw::platform::process
