#include "platform/xpc/RefusedProcesses.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "platform/proc/ProcFiles.hpp"
#include "platform/proc/ProcessStampWatch.hpp"

namespace tw::platform::xpc {

std::optional<ProcessRun> ProcessRun::of(const PeerCredentials& peer) {
    const auto stat = proc::files::readProcessFile("/proc", peer.pid, "stat");
    if (!stat) return std::nullopt;
    const auto identity = proc::files::parseStatIdentity(*stat);
    struct stat exe {};
    if (!identity || identity->startTime == 0 ||
        ::stat(("/proc/" + std::to_string(peer.pid) + "/exe").c_str(), &exe) != 0) {
        return std::nullopt;
    }
    return ProcessRun{peer.uid, peer.pid, identity->startTime, exe.st_dev, exe.st_ino};
}

std::optional<RefusedProcesses::Refusal> RefusedProcesses::find(const ProcessRun& run,
                                                                TimePoint now) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(run);
    if (it == entries_.end()) return std::nullopt;
    if (now - it->second.at >= kRememberedFor) {
        entries_.erase(it);
        return std::nullopt;
    }
    return it->second.refusal;
}

void RefusedProcesses::remember(const ProcessRun& run, Refusal refusal, TimePoint now) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) { return now - e.second.at >= kRememberedFor; });
    if (!entries_.contains(run)) {
        const auto mine = static_cast<std::size_t>(
            std::count_if(entries_.begin(), entries_.end(),
                          [&](const auto& e) { return e.first.user == run.user; }));
        if (mine >= kRememberedPerUser) {
            forgetOldest(true, run.user);
        } else if (entries_.size() >= kRemembered) {
            forgetOldest(false, run.user);
        }
    }
    entries_[run] = Entry{std::move(refusal), now};
}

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
