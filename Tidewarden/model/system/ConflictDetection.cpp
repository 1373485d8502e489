#include "Tidewarden/model/system/ConflictDetection.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/util/Utf8.hpp"
#include "platform/MacUsers.hpp"

namespace tw::model {

namespace {

// Room for processes started between counting and listing.
constexpr int kListingSlack = 32;
constexpr std::size_t kNameBufferBytes = 256;

}  // namespace

ConflictOwners ConflictOwners::ofThisProcess() {
    return {static_cast<std::uint32_t>(platform::macRootUidFromTheMac()),
            static_cast<std::uint32_t>(::getuid())};
}

bool ConflictOwners::trusts(const platform::proc::files::ProcessUsers& users) const {
    auto ours = [this](std::uint32_t uid) { return uid == macRoot || uid == user; };
    return ours(users.real) && ours(users.effective);
}

namespace {

bool ownedBy(const platform::proc::LibProc& processes, std::int32_t pid,
             const ConflictOwners& owners) {
    platform::proc::files::ProcessUsers users;
    return processes.pidUsers(pid, users) == 0 && owners.trusts(users);
}

}  // namespace

std::set<std::string> runningProcessNames(const platform::proc::LibProc& processes,
                                          const ConflictOwners& owners) {
    std::set<std::string> names;
    const int count = processes.listAllPids(nullptr, 0);
    if (count < 1) return names;
    std::vector<std::int32_t> pids(static_cast<std::size_t>(count) + kListingSlack, 0);
    const int listed =
        processes.listAllPids(pids.data(), static_cast<int>(pids.size() * sizeof(std::int32_t)));
    if (listed < 1) return names;
    pids.resize(std::min(pids.size(), static_cast<std::size_t>(listed)));
    for (std::int32_t pid : pids) {
        if (pid <= 0) continue;
        char buffer[kNameBufferBytes] = {};
        const int length = processes.procName(pid, buffer, sizeof buffer);
        // The users are read after the name: a process that takes on another user before it
        // takes on a name shows that user with the name.
        if (length <= 0 || !ownedBy(processes, pid, owners)) continue;
        const std::size_t used = std::min(static_cast<std::size_t>(length), sizeof buffer);
        names.insert(core::utf8::repaired(std::string_view(buffer, strnlen(buffer, used))));
    }
    return names;
}

namespace {

std::vector<std::string> conflictsAmong(
    const std::vector<platform::apps::RunningApplication>& applications,
    const std::set<std::string>& processNames) {
    std::set<std::string> found;
    for (const auto& app : applications) {
        if (!app.bundleIdentifier || !app.bundleIdentifier->starts_with(competitorBundlePrefix))
            continue;
        found.insert(app.localizedName ? *app.localizedName : std::string(competitorDisplayName));
    }
    if (processNames.count(std::string(competitorToolProcessName)) != 0) {
        found.insert(std::string(competitorToolProcessName));
    }
    return {found.begin(), found.end()};
}

}  // namespace

std::vector<std::string> detectConflicts(const platform::apps::RunningApplications& applications,
                                         const platform::proc::LibProc& processes,
                                         const ConflictOwners& owners) {
    auto running = applications.runningApplications();
    std::erase_if(running, [&](const platform::apps::RunningApplication& app) {
        return !ownedBy(processes, app.pid, owners);
    });
    return conflictsAmong(running, runningProcessNames(processes, owners));
}

std::vector<std::string> detectConflicts(
    const platform::apps::DesktopRunningApplications& applications, const ConflictOwners& owners) {
    const auto listed = applications.processTable()->list();
    // Of the names only the tool's counts, and of the users only those of the tool's processes
    // and of the running applications: a machine has thousands of processes, and a check that
    // copied every name and judged every process cost more than the look at them.
    auto trustedRecord = [&](const std::shared_ptr<const platform::proc::ProcessRecord>& record) {
        return record && record->users && owners.trusts(*record->users);
    };
    bool toolRuns = false;
    for (const auto& process : listed) {
        if (process.pid <= 0 || !process.record) continue;
        auto record = process.record;
        // A look reads only the stat line of a process in its first second; the tool may be
        // one just launched, so a process of its name is read whole at once.
        if (!record->filesRead && record->name == competitorToolProcessName) {
            record = applications.processTable()->process(process.pid);
        }
        // A process whose stat could not be read has gone (or never was one); one whose users
        // could not be read cannot be told from another user's.
        if (record && record->name == competitorToolProcessName && trustedRecord(record)) {
            toolRuns = true;
            break;
        }
    }
    auto running = applications.runningApplications(listed);
    if (!running.empty()) {
        std::unordered_map<std::int32_t, bool> trusted;
        for (const auto& app : running) trusted.emplace(app.pid, false);
        for (const auto& process : listed) {
            auto it = trusted.find(process.pid);
            if (it != trusted.end()) it->second = process.pid > 0 && trustedRecord(process.record);
        }
        std::erase_if(running, [&](const platform::apps::RunningApplication& app) {
            return !trusted.at(app.pid);
        });
    }
    std::set<std::string> names;
    if (toolRuns) names.insert(std::string(competitorToolProcessName));
    return conflictsAmong(running, names);
}

std::vector<std::string> detectConflicts() {
    return detectConflicts(platform::apps::systemDesktopApplications());
}

}  // namespace tw::model
