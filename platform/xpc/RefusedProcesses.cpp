/*
 * Builds the key that names one run of a process and keeps refusals under it in a map guarded by
 * one mutex. The caller passes the time in, and no timer runs: expired entries go only when find
 * meets one or remember sweeps them all.
 */
#include "platform/xpc/RefusedProcesses.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "platform/proc/ProcessFolder.hpp"

namespace tw::platform::xpc {

std::optional<ProcessRun> ProcessRun::of(const PeerCredentials& peer) {
    // Both looked up through one opening of the process's folder, so they are of one process.
    const proc::ProcessFolder folder(peer.pid);
    if (!folder.open()) return std::nullopt;
    const auto start = folder.startTime();
    const auto exe = folder.statOf("exe");
    // A start time of zero counts as unknown, because the key could not then tell this process
    // from a later one with the same id.
    if (!start || *start == 0 || !exe) return std::nullopt;
    return ProcessRun{peer.uid, peer.pid, *start, exe->st_dev, exe->st_ino};
}

std::optional<RefusedProcesses::Refusal> RefusedProcesses::find(const ProcessRun& run,
                                                                TimePoint now) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(run);
    if (it == entries_.end()) return std::nullopt;
    // The limit itself is already too old: a refusal remembered at second 10 is found at 39.9 and
    // erased at 40.
    if (now - it->second.at >= kRememberedFor) {
        entries_.erase(it);
        return std::nullopt;
    }
    return it->second.refusal;
}

void RefusedProcesses::remember(const ProcessRun& run, Refusal refusal, TimePoint now) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) { return now - e.second.at >= kRememberedFor; });
    // A run already in the map is overwritten, so it needs no room and its time starts again.
    if (!entries_.contains(run)) {
        const auto mine = static_cast<std::size_t>(
            std::count_if(entries_.begin(), entries_.end(),
                          [&](const auto& e) { return e.first.user == run.user; }));
        // A user at its share loses its own oldest entry, so its refusals do not push out those of
        // others. One erasure is enough for both limits: 1024 entries become 1023, then 1024
        // again.
        if (mine >= kRememberedPerUser) {
            forgetOldest(true, run.user);
        } else if (entries_.size() >= kRemembered) {
            forgetOldest(false, run.user);
        }
    }
    entries_[run] = Entry{std::move(refusal), now};
}

// The caller must hold mutex_, which is not recursive.
void RefusedProcesses::forgetOldest(bool sameUser, uid_t user) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (sameUser && it->first.user != user) continue;
        if (oldest == entries_.end() || it->second.at < oldest->second.at) oldest = it;
    }
    if (oldest != entries_.end()) entries_.erase(oldest);
}

void RefusedProcesses::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace tw::platform::xpc
