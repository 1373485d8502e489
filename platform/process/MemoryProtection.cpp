#include "platform/process/MemoryProtection.hpp"

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Error.hpp"
#include "platform/MacUsers.hpp"

namespace tw::platform::process {

bool protectProcessMemory() {
    // Decided by the Mac, never by a variable of the environment: whoever starts the program
    // chooses those, and the one who would gain from an unprotected process is that user.
    if (macRootUidFromTheMac() != 0) return false;
    // Not dumpable: from now on attaching, reading /proc/<pid>/mem and the like need root. The
    // setting lasts until this process runs another executable.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        throw Error(std::string("Couldn't protect this process's memory: ") + std::strerror(errno));
    }
    return true;
}

}  // namespace tw::platform::process
