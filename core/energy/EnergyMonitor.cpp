/*
 * Turns cumulative per-process counters into power and processor share per owner. Each sample
 * reads the counters of all listed processes, and aggregate subtracts the previous measurement,
 * merges the processes that share an owner key and sorts the rows. The last measurement, its time
 * and a cache of owners by process id carry over between samples, so calls must not overlap.
 * resolveEnergyOwner is a resolver that can be passed to sample; it charges a helper process to
 * the application responsible for it.
 */
#include "core/energy/EnergyMonitor.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/util/Utf8.hpp"

namespace tw::core {

namespace {

constexpr int kExtraPidSlots = 64;  // room for processes started between the two listing calls
constexpr std::uint32_t kNameBufferBytes = 256;

// Puts both measures on one scale for sorting: without watts, 50 percent of a core scores 0.5, the
// same as a row at 0.5 W.
double score(const AppEnergyUsage& row) {
    return row.watts ? *row.watts : row.cpuPercent / 100.0;
}

}  // namespace

EnergyMonitor::Counters::Counters(std::vector<Entry> entries) : entries_(std::move(entries)) {
    auto byId = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    // The system lists its processes in the order of their ids already.
    if (!std::is_sorted(entries_.begin(), entries_.end(), byId))
        std::stable_sort(entries_.begin(), entries_.end(), byId);
    auto sameId = [](const Entry& a, const Entry& b) { return a.first == b.first; };
    // unique keeps the first of equal neighbours, and the stable sort kept them in input order, so
    // the first entry given for an id wins. find and aggregate both rely on this sorted,
    // duplicate-free order.
    entries_.erase(std::unique(entries_.begin(), entries_.end(), sameId), entries_.end());
}

const ProcessCounters* EnergyMonitor::Counters::find(std::int32_t pid) const {
    auto it =
        std::lower_bound(entries_.begin(), entries_.end(), pid,
                         [](const Entry& entry, std::int32_t id) { return entry.first < id; });
    return it != entries_.end() && it->first == pid ? &it->second : nullptr;
}

const ProcessCounters& EnergyMonitor::Counters::at(std::int32_t pid) const {
    if (const auto* found = find(pid)) return *found;
    throw std::out_of_range("no counters for process " + std::to_string(pid));
}

// libproc is held by reference and must outlive the monitor.
EnergyMonitor::EnergyMonitor(const platform::proc::LibProc& libproc)
    : libproc_(libproc), timebase_(libproc.timebaseInfo()) {}

std::vector<std::int32_t> EnergyMonitor::allPIDs() const {
    // The call without a buffer only asks how many ids to make room for; the second call fetches
    // them.
    const int n = libproc_.listAllPids(nullptr, 0);
    if (n < 1) return {};
    std::vector<std::int32_t> buffer(static_cast<std::size_t>(n) + kExtraPidSlots, 0);
    const int c =
        libproc_.listAllPids(buffer.data(), static_cast<int>(buffer.size() * sizeof(std::int32_t)));
    std::vector<std::int32_t> pids;
    if (c < 1) return pids;
    // The list may have grown past the spare slots, so the count is capped at what the buffer can
    // hold.
    const auto taken = std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(c));
    pids.reserve(taken);
    for (std::size_t i = 0; i < taken; ++i) {
        if (buffer[i] > 0) pids.push_back(buffer[i]);
    }
    return pids;
}

std::optional<ProcessCounters> EnergyMonitor::counters(std::int32_t pid) const {
    platform::proc::RusageInfo info;
    // A process that cannot be read, for instance because it has just exited, is left out of the
    // measurement rather than counted as zero.
    if (libproc_.pidRusage(pid, info) != 0) return std::nullopt;
    // Ticks to nanoseconds in wrapping 64-bit arithmetic, as the counters themselves wrap.
    const std::uint64_t denom = timebase_.denom == 0 ? 1 : timebase_.denom;
    const std::uint64_t ticks = info.userTime + info.systemTime;
    // Multiplying before dividing keeps precision: 10 ticks at 125/3 give 416 ns, where dividing
    // first would give 375.
    return ProcessCounters{info.energyNJ, ticks * timebase_.numer / denom};
}

std::optional<EnergyMonitor::Measurement> EnergyMonitor::sample(Date now, const Resolve& resolve) {
    const auto pids = allPIDs();
    std::vector<Counters::Entry> read;
    read.reserve(pids.size());
    for (auto pid : pids) {
        if (auto c = counters(pid)) read.emplace_back(pid, *c);
    }
    Counters current(std::move(read));

    std::optional<Measurement> result;
    if (previousTime_) {
        const double interval = secondsBetween(*previousTime_, now);
        // Resolves an owner on first need and reuses it while the process stays in the
        // measurements, so resolve does not run for each process on every sample.
        auto lookup = [&](std::int32_t pid) -> EnergyOwner {
            auto it = owners_.find(pid);
            if (it != owners_.end()) return it->second;
            return owners_.emplace(pid, resolve(pid)).first->second;
        };
        // Must run before previous_ is replaced below, or the differences would all be zero.
        result = Measurement{aggregate(previous_, current, interval, lookup), interval};
    }

    previous_ = std::move(current);
    previousTime_ = now;
    // Forget owners of processes that have gone, so a reused id is resolved afresh.
    for (auto it = owners_.begin(); it != owners_.end();) {
        it = previous_.count(it->first) ? std::next(it) : owners_.erase(it);
    }
    return result;
}

std::vector<AppEnergyUsage> EnergyMonitor::aggregate(const Counters& previous,
                                                     const Counters& current, double interval,
                                                     const Lookup& owner) {
    std::vector<AppEnergyUsage> rows;
    // Written as a negation so that a NaN interval is refused along with zero and negative ones;
    // the rates below divide by it.
    if (!(interval > 0)) return rows;
    // Looks at the cumulative counters of the whole measurement, so within one result either every
    // row has watts or none has. An owner that used only processor time then shows 0 W rather than
    // no reading.
    const bool hasEnergy = std::any_of(current.begin(), current.end(), [](const auto& entry) {
        return entry.second.energyNJ != 0;
    });

    std::unordered_map<std::string, std::size_t> rowByKey;
    auto before = previous.begin();
    for (const auto& [pid, now] : current) {
        // Both in the order of the ids: the earlier measurement's entry is found by walking on.
        while (before != previous.end() && before->first < pid) ++before;
        if (before == previous.end() || before->first != pid) continue;  // new since then
        const ProcessCounters& then = before->second;
        // A counter that went down belongs to another process that reused the id.
        if (now.energyNJ < then.energyNJ || now.cpuNanos < then.cpuNanos) continue;
        // 3,000,000,000 nJ is 3 joules, which over a 2 second interval adds 1.5 W to the row.
        const double joules = static_cast<double>(now.energyNJ - then.energyNJ) / 1e9;
        const double cpu =
            static_cast<double>(now.cpuNanos - then.cpuNanos) / 1e9 / interval * 100.0;
        // Idle processes are dropped before the owner lookup, which spares resolving most of them.
        if (!(joules > 0 || cpu > 0)) continue;

        const EnergyOwner o = owner(pid);
        // rows.size() is the index a new row is about to get; for a known key emplace changes
        // nothing and returns the existing index. The row keeps the pid and name of the first
        // process that created it.
        auto [it, inserted] = rowByKey.emplace(o.key, rows.size());
        if (inserted) {
            rows.push_back(AppEnergyUsage{o.key, o.pid, o.name, o.bundleID,
                                          hasEnergy ? std::optional<double>(0.0) : std::nullopt,
                                          0.0, o.isApp});
        }
        AppEnergyUsage& row = rows[it->second];
        if (hasEnergy) *row.watts += joules / interval;
        row.cpuPercent += cpu;
    }
    std::sort(rows.begin(), rows.end(), order);
    return rows;
}

bool EnergyMonitor::order(const AppEnergyUsage& a, const AppEnergyUsage& b) {
    const double sa = score(a), sb = score(b);
    if (sa != sb) return sa > sb;
    // std::string compares its bytes as unsigned values, which for UTF-8 is the order of the
    // Unicode scalars: no locale takes part.
    return a.name < b.name;
}

std::int32_t EnergyMonitor::responsiblePID(std::int32_t pid,
                                           const platform::proc::LibProc& libproc) {
    // Without a usable answer the process is charged to itself.
    if (auto responsible = libproc.responsiblePid(pid); responsible && *responsible > 0)
        return *responsible;
    return pid;
}

std::string EnergyMonitor::processName(std::int32_t pid, const platform::proc::LibProc& libproc) {
    char buffer[kNameBufferBytes] = {};
    const int written = libproc.procName(pid, buffer, kNameBufferBytes);
    std::string_view raw(
        buffer, written > 0
                    ? std::min<std::size_t>(static_cast<std::size_t>(written), kNameBufferBytes)
                    : 0);
    // Cuts at the first NUL, if there is one, before repairing the text, so padding never becomes
    // part of the name or of a key built from it.
    raw = raw.substr(0, raw.find('\0'));
    std::string name = utf8::repaired(raw);
    if (name.empty()) return "pid " + std::to_string(pid);
    return name;
}

EnergyOwner resolveEnergyOwner(std::int32_t pid) {
    return resolveEnergyOwner(pid, platform::proc::systemLibProc(),
                              platform::apps::systemRunningApplications());
}

EnergyOwner resolveEnergyOwner(std::int32_t pid, const platform::proc::LibProc& libproc,
                               const platform::apps::RunningApplications& applications) {
    using platform::apps::ActivationPolicy;
    const std::int32_t r = EnergyMonitor::responsiblePID(pid, libproc);
    auto app = applications.applicationWithProcessIdentifier(r);
    // An application that may not show itself is treated like a plain process and so is grouped by
    // name.
    if (app && app->activationPolicy != ActivationPolicy::prohibited) {
        EnergyOwner owner;
        owner.name =
            app->localizedName ? *app->localizedName : EnergyMonitor::processName(r, libproc);
        // Instances sharing a bundle identifier merge into one row, while applications without one
        // stay apart by process id.
        owner.key = app->bundleIdentifier ? *app->bundleIdentifier : "app:" + std::to_string(r);
        owner.bundleID = app->bundleIdentifier;
        owner.pid = r;
        owner.isApp = true;
        return owner;
    }
    EnergyOwner owner;
    owner.name = EnergyMonitor::processName(r, libproc);
    // The prefix keeps a process name from colliding with a bundle identifier. A nameless process
    // 42 gets the key "process:pid 42", so such processes do not merge.
    owner.key = "process:" + owner.name;
    owner.pid = r;
    owner.isApp = false;
    return owner;
}

}  // namespace tw::core
