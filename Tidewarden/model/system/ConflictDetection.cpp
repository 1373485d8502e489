#include "Tidewarden/model/system/ConflictDetection.hpp"

#include <algorithm>
#include <cstring>

#include "core/util/Utf8.hpp"

namespace tw::model {

namespace {

// Room for processes started between counting and listing.
constexpr int kListingSlack = 32;
constexpr std::size_t kNameBufferBytes = 256;

}  // namespace

std::set<std::string> runningProcessNames(const platform::proc::LibProc& processes) {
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
        if (length <= 0) continue;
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
                                         const platform::proc::LibProc& processes) {
    return conflictsAmong(applications.runningApplications(), runningProcessNames(processes));
}

std::vector<std::string> detectConflicts(
    const platform::apps::DesktopRunningApplications& applications) {
    const auto listed = applications.processTable()->list();
    std::set<std::string> names;
    for (const auto& process : listed) {
        // A process whose stat could not be read has gone (or never was one): no name.
        if (process.pid <= 0 || !process.record || process.record->name.empty()) continue;
        names.insert(core::utf8::repaired(process.record->name));
    }
    return conflictsAmong(applications.runningApplications(listed), names);
}

std::vector<std::string> detectConflicts() {
    return detectConflicts(platform::apps::systemDesktopApplications());
}

}  // namespace tw::model
