#pragma once

// Which of the energy views' colours each of the largest energy rows holds. The card's bars and
// the "Energy by app" chart's lines both colour a row by its slot, so a bar and its line match,
// and a row keeps its colour from one measurement to the next for as long as it stays among the
// largest: a process that enters or leaves their number never repaints the others.

#include <cstddef>
#include <map>
#include <span>
#include <string>

#include "core/energy/AppEnergyUsage.hpp"

namespace tw::model {

class EnergyColorSlots {
  public:
    using Slots = std::map<std::string, std::size_t>;  // row id → slot, 0 to count − 1

    static constexpr std::size_t count = 5;

    // The slots for `rows` in display order (largest first). The first `count` rows that are
    // measured (those with a watts reading, or every row where none has one:
    // core::measuresWatts) hold one slot each. A row that held a slot at the last update keeps it;
    // rows new among them take the free slots, lowest first, in the order of their names (code
    // points, not locale; equal names in the rows' order). A first update thus hands the slots
    // out by name alone. Updating again with the same rows gives the same slots.
    const Slots& update(std::span<const core::AppEnergyUsage> rows);

    const Slots& current() const { return slots_; }

  private:
    Slots slots_;
};

}  // namespace tw::model
