/*
 * Gives each of the largest rows a colour index that survives reordering: row ids are looked up in
 * the map kept from the previous call, and ids not found there share out the indices left over.
 */
#include "Tidewarden/model/history/EnergyColorSlots.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace tw::model {

const EnergyColorSlots::Slots& EnergyColorSlots::update(
    std::span<const core::AppEnergyUsage> rows) {
    const bool watts = core::measuresWatts(rows);
    std::vector<const core::AppEnergyUsage*> largest;
    for (const auto& row : rows) {
        if (largest.size() == count) break;
        if (!watts || row.watts) largest.push_back(&row);
    }

    // Built afresh, so a row that dropped out frees its slot: with A, B and C on 0, 1 and 2, B
    // leaving and D arriving gives D slot 1.
    Slots kept;
    std::array<bool, count> taken{};
    std::vector<const core::AppEnergyUsage*> newcomers;
    for (const auto* row : largest) {
        if (auto held = slots_.find(row->id); held != slots_.end()) {
            kept.emplace(row->id, held->second);
            taken[held->second] = true;
        } else {
            newcomers.push_back(row);
        }
    }
    // std::string's ordering compares bytes, so UTF-8 names sort by code point.
    std::stable_sort(newcomers.begin(), newcomers.end(),
                     [](const auto* a, const auto* b) { return a->name < b->name; });
    std::size_t free = 0;
    for (const auto* row : newcomers) {
        while (taken[free]) ++free;  // as many free slots as newcomers: largest holds ≤ count
        kept.emplace(row->id, free);
        taken[free] = true;
    }
    slots_ = std::move(kept);
    return slots_;
}

}  // namespace tw::model
