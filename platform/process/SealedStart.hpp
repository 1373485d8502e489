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

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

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

// What the kernel recorded of a program's start that tells whether it was sealed: whether it ran
// the program in secure-execution mode, and the real and effective group it gave the process.
struct StartRecord {
    bool secure = false;
    gid_t group = 0;
    gid_t effectiveGroup = 0;
};

// The record in an auxiliary vector as the kernel lays it out (/proc/<pid>/auxv): pairs of
// machine words, a type and its value, ended by a type of 0. None when it is not whole.
std::optional<StartRecord> startRecordIn(std::string_view auxv);

// The rule of a sealed start, for the program that checks its own start and for the helper that
// checks its client's alike: why a start with `record` was not sealed, none when it was. Sealed:
// the exec changed the process's effective group (its executable is set-group-ID), so the kernel
// ran it in secure-execution mode. A start with no new privileges allowed, or under a tracer, is
// not given the group. `executableGroup`, the group a set-group-ID executable grants where it is
// known, names the one start that can never be sealed: a user whose own group it is gains no
// group by starting it.
std::optional<std::string> unsealedStart(const StartRecord& record,
                                         std::optional<gid_t> executableGroup = std::nullopt);

}  // namespace tw::platform::process
