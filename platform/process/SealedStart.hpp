#pragma once

// A sealed start: the installed application's executable is root's and set-group-ID to a group
// that owns nothing, so that starting it changes the process's effective group. The kernel then
// runs it in secure-execution mode: the loader ignores every variable that adds or replaces code
// (LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH, GCONV_PATH, ...), and the process cannot be dumped, read
// through /proc or traced by its own user from its first instruction on. A start under a tracer
// or with no new privileges allowed is not given the group, and is not sealed.
//
// The group grants nothing the program keeps: enterSealedStart gives it up at once, for good, so
// that the libraries that refuse a set-ID process (the session bus's, GTK's) work as usual.

#include <string>

namespace tw::platform::process {

struct SealedStart {
    // Whether the kernel started this program in secure-execution mode with the group its
    // executable grants.
    bool sealed = false;
    // Why the program cannot go on (empty when it can): the extra ids could not be given up.
    std::string failure;
};

// The very first thing in main(), before any library is made to do anything: gives up the group
// (and user) the executable granted, keeping only the real ones, and checks that none is left.
SealedStart enterSealedStart();

// What enterSealedStart found (not sealed when it was not called).
const SealedStart& sealedStart();

}  // namespace tw::platform::process
