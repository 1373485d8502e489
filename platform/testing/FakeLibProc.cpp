/*
 * Keeps a scripted process table in two parts: a list of ids that decides what is listed and in
 * which order, and a map of what can be read about an id. The two may differ, which is how an id
 * can be listed with nothing behind it. Failed reads of usage or users return ESRCH as the result
 * and leave the output alone.
 */
#include "platform/testing/FakeLibProc.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tw::platform::proc {

// Setting an id that is already listed replaces its process but keeps its place in the order.
void FakeLibProc::set(std::int32_t pid, Process process) {
    if (std::find(order_.begin(), order_.end(), pid) == order_.end()) order_.push_back(pid);
    processes_[pid] = std::move(process);
}

void FakeLibProc::remove(std::int32_t pid) {
    order_.erase(std::remove(order_.begin(), order_.end(), pid), order_.end());
    processes_.erase(pid);
}

void FakeLibProc::addUsage(std::int32_t pid, std::uint64_t userTicks, std::uint64_t systemTicks,
                           std::uint64_t energyNJ) {
    // An id without a process gets an unnamed one here, which can be read but is not added to the
    // listing.
    auto& usage = processes_[pid].usage;
    if (!usage) usage = RusageInfo{};
    usage->userTime += userTicks;
    usage->systemTime += systemTicks;
    usage->energyNJ += energyNJ;
}

void FakeLibProc::listGhost(std::int32_t pid) {
    if (std::find(order_.begin(), order_.end(), pid) == order_.end()) order_.push_back(pid);
}

int FakeLibProc::listAllPids(std::int32_t* buffer, int bufferBytes) const {
    if (!buffer) return countHint_.value_or(static_cast<int>(order_.size()));
    // Counts whole ids: 10 bytes hold two, and a negative size holds none.
    const int capacity = std::max(bufferBytes, 0) / static_cast<int>(sizeof(std::int32_t));
    int count = 0;
    for (auto pid : order_) {
        if (count >= capacity) break;
        buffer[count++] = pid;
    }
    return count;
}

int FakeLibProc::pidRusage(std::int32_t pid, RusageInfo& info) const {
    auto it = processes_.find(pid);
    if (it == processes_.end() || !it->second.usage) return ESRCH;
    info = *it->second.usage;
    return 0;
}

int FakeLibProc::procName(std::int32_t pid, char* buffer, std::uint32_t size) const {
    auto it = processes_.find(pid);
    if (it == processes_.end()) return 0;
    // The name is cut to the buffer and gets no terminating NUL: "Finder" into 4 bytes gives
    // "Find" and returns 4.
    auto bytes = std::min<std::size_t>(it->second.name.size(), size);
    std::memcpy(buffer, it->second.name.data(), bytes);
    return static_cast<int>(bytes);
}

int FakeLibProc::pidUsers(std::int32_t pid, files::ProcessUsers& users) const {
    auto it = processes_.find(pid);
    if (it == processes_.end() || !it->second.users) return ESRCH;
    users = *it->second.users;
    return 0;
}

std::optional<std::int32_t> FakeLibProc::responsiblePid(std::int32_t pid) const {
    if (!responsible_) return std::nullopt;
    auto it = responsible_->find(pid);
    // An id missing from the table gives 0; none is the answer when no lookup is installed.
    return it == responsible_->end() ? 0 : it->second;
}

}  // namespace tw::platform::proc
