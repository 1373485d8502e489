#include "platform/process/MemoryProtection.hpp"

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Error.hpp"

namespace tw::platform::process {

void protectProcessMemory() {
    // Not dumpable: from now on attaching, reading /proc/<pid>/mem and the like need root. The
    // setting lasts until this process runs another executable.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        throw Error(std::string("Couldn't protect this process's memory: ") + std::strerror(errno));
    }
}

}  // namespace tw::platform::process
