#pragma once

// Other charge limiters that are running. Two of them writing the same SMC keys would pause and
// resume charging against each other, so hardware control stays off while any is found.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/apps/RunningApplications.hpp"
#include "platform/proc/LibProc.hpp"

namespace tw::model {

// The known competitors, in this one place. They are configuration values of our own choosing
// (the example domain is reserved, so they can never match a real product by accident); only the
// matching rules below are fixed.
//
// A charge-limiting menu-bar application, recognised by the start of its bundle identifier.
inline constexpr std::string_view competitorBundlePrefix = "org.example.charge-limiter.";
// Listed for it when the running application has no localized name.
inline constexpr std::string_view competitorDisplayName = "Example Charge Limiter";
// A charge-limiting command-line tool, recognised by its exact process name.
inline constexpr std::string_view competitorToolProcessName = "exlm";

// Whose processes may be taken for a charge limiter: the Mac's root's and this user's. Any user
// can start a program under any name, so a process of another user counting here would let that
// user switch the limiter off. A process counts when both its real and its effective user are one
// of the two: a set-user-id program of root's started by another user under a borrowed name has
// that user as its real one.
struct ConflictOwners {
    std::uint32_t macRoot = 0;
    std::uint32_t user = 0;

    // The Mac's root as the Mac records it (never as the environment says) and this process's
    // real user.
    static ConflictOwners ofThisProcess();
    bool trusts(const platform::proc::files::ProcessUsers& users) const;
};

// The names of the processes of `owners` that this user can see, as the process list gives them
// (text that is not UTF-8 repaired). A process whose users cannot be read does not count.
std::set<std::string> runningProcessNames(
    const platform::proc::LibProc& processes,
    const ConflictOwners& owners = ConflictOwners::ofThisProcess());

// The display names of the competitors that run as one of `owners`, each once, in ascending
// order: every running application whose bundle identifier begins with the prefix (its localized
// name, or the configured display name), and the tool's name when a process of exactly that name
// runs. Never fails.
std::vector<std::string> detectConflicts(
    const platform::apps::RunningApplications& applications,
    const platform::proc::LibProc& processes,
    const ConflictOwners& owners = ConflictOwners::ofThisProcess());
// The same from one look at the process table behind `applications`: the applications and the
// process names both come from that look, so the processes are listed once per check.
std::vector<std::string> detectConflicts(
    const platform::apps::DesktopRunningApplications& applications,
    const ConflictOwners& owners = ConflictOwners::ofThisProcess());
// The same on this machine's applications and processes.
std::vector<std::string> detectConflicts();

}  // namespace tw::model
