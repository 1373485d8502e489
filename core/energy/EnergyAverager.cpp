/*
 * Smooths per-owner energy rows over a sliding window and picks out heavy use that lasts.
 * EnergyAverager stores whole measurements and recomputes the averages on request; candidates
 * filters rows by threshold, and SignificantEnergyTracker times how long a row keeps appearing in
 * its updates. The tracker applies no threshold itself, so its input must already be filtered.
 */
#include "core/energy/EnergyAverager.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/energy/EnergyMonitor.hpp"

namespace tw::core {

void EnergyAverager::add(std::vector<AppEnergyUsage> usage, Date at, double seconds) {
    entries.push_back(Entry{at, seconds, std::move(usage)});
    // The cutoff is exclusive: with a window of 10, adding at second 100 drops an entry stamped 90
    // and keeps one stamped 91.
    const Date cutoff = addSeconds(at, -window);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.time <= cutoff; }),
                  entries.end());
}

std::vector<AppEnergyUsage> EnergyAverager::average(Date now) const {
    // Entries are filtered again here because time may have passed since the last add, and this
    // const method cannot prune them.
    const Date cutoff = addSeconds(now, -window);
    double total = 0;
    bool anyRecent = false;
    for (const auto& entry : entries) {
        if (entry.time > cutoff) {
            total += entry.seconds;
            anyRecent = true;
        }
    }
    // Also keeps the divisions below from dividing by zero when the recent entries cover no time.
    if (!anyRecent || !(total > 0)) return {};

    struct Record {
        AppEnergyUsage row;  // identity fields, latest pid and name
        std::optional<double> wattSeconds;
        double cpuSeconds = 0;
    };
    std::vector<Record> records;
    std::unordered_map<std::string, std::size_t> byId;
    for (const auto& entry : entries) {
        if (!(entry.time > cutoff)) continue;
        for (const auto& row : entry.usage) {
            auto [it, inserted] = byId.emplace(row.id, records.size());
            if (inserted) {
                records.push_back(
                    Record{row, row.watts ? std::optional<double>(0.0) : std::nullopt, 0});
            }
            Record& record = records[it->second];
            // Later entries overwrite pid and name, so a restarted application shows its current
            // ones.
            record.row.pid = row.pid;
            record.row.name = row.name;
            if (row.watts)
                record.wattSeconds = record.wattSeconds.value_or(0) + *row.watts * entry.seconds;
            record.cpuSeconds += row.cpuPercent * entry.seconds;
        }
    }
    std::vector<AppEnergyUsage> rows;
    rows.reserve(records.size());
    for (auto& record : records) {
        AppEnergyUsage row = std::move(record.row);
        // Divides by the time of all recent entries, not just those holding this owner: 6 W during
        // 2 of 4 seconds averages to 3 W.
        row.watts =
            record.wattSeconds ? std::optional<double>(*record.wattSeconds / total) : std::nullopt;
        row.cpuPercent = record.cpuSeconds / total;
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), EnergyMonitor::order);
    return rows;
}

void EnergyAverager::remove(const std::string& id) {
    // Entries stay even when emptied, since their seconds still count in the averages of the other
    // owners.
    for (auto& entry : entries) {
        std::erase_if(entry.usage, [&](const AppEnergyUsage& row) { return row.id == id; });
    }
}

namespace SignificantEnergy {

bool isSignificant(const AppEnergyUsage& row) {
    // The processor share decides only when there is no watt reading; 0.5 W at 50 percent is not
    // significant.
    if (row.watts) return *row.watts >= wattsThreshold;
    return row.cpuPercent >= cpuThreshold;
}

std::vector<AppEnergyUsage> candidates(const std::vector<AppEnergyUsage>& rows,
                                       bool includeBackground) {
    std::vector<AppEnergyUsage> out;
    for (const auto& row : rows) {
        if ((row.isApp || includeBackground) && isSignificant(row)) out.push_back(row);
    }
    std::sort(out.begin(), out.end(), EnergyMonitor::order);
    return out;
}

}  // namespace SignificantEnergy

std::vector<AppEnergyUsage> SignificantEnergyTracker::update(
    const std::vector<AppEnergyUsage>& rows, Date now) {
    // After a gap, or a clock that went back (the stretches would start in the future and never
    // last long enough), every stretch starts again.
    if (lastUpdate && (now < *lastUpdate || secondsBetween(*lastUpdate, now) > maxGap))
        since.clear();
    lastUpdate = now;

    std::set<std::string> present;
    for (const auto& row : rows) present.insert(row.id);
    // A row absent from a single update loses its start time and its alert mark, so it must last
    // the full stretch again and can then be reported again.
    std::erase_if(since, [&](const auto& entry) { return !present.count(entry.first); });
    std::erase_if(alerted, [&](const std::string& id) { return !present.count(id); });

    std::vector<AppEnergyUsage> report;
    for (const auto& row : rows) {
        // try_emplace leaves an existing start time alone, so only a new or restarted row begins
        // at now.
        const Date start = since.try_emplace(row.id, now).first->second;
        if (secondsBetween(start, now) >= sustain && !alerted.count(row.id)) {
            alerted.insert(row.id);
            report.push_back(row);
        }
    }
    return report;
}

}  // namespace tw::core
