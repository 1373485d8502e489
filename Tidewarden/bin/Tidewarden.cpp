// Tidewarden, the menu-bar application: the composition root builds the parts of the launch and
// the program entry runs them; an installed update is started once the application has quit.

#include <malloc.h>

#include <cstdio>

#include "Tidewarden/app/CompositionRoot.hpp"
#include "Tidewarden/app/ProgramEntry.hpp"
#include "platform/process/SealedStart.hpp"

int main(int argc, char** argv) {
    // Before anything else: the installed program is started sealed, with a group it gives up
    // here, before any library is asked to do anything.
    if (auto start = tw::platform::process::enterSealedStart(); !start.failure.empty()) {
        std::fprintf(stderr, "Tidewarden: %s\n", start.failure.c_str());
        return 1;
    }
    // One malloc arena for every thread. By default each thread that allocates gets an arena of
    // its own that keeps the pages it freed; the application's threads mostly wait on a socket or
    // a timer and allocate little, so the extra arenas were about 250 KB held for nothing.
    ::mallopt(M_ARENA_MAX, 1);
    tw::app::CompositionRoot root;
    const int code = tw::app::runApplication(argc, argv, root.programParts());
    if (auto failure = root.relaunchIfRequested()) {
        std::fprintf(stderr, "Tidewarden: %s\n", failure->c_str());
        return 1;
    }
    return code;
}
