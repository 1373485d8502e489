#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Tidewarden/model/history/EnergyColorSlots.hpp"

namespace tw::model {
namespace {

using Slots = EnergyColorSlots::Slots;

core::AppEnergyUsage row(std::string name, std::optional<double> watts, double cpu = 0) {
    core::AppEnergyUsage usage;
    usage.id = "id." + name;
    usage.name = std::move(name);
    usage.watts = watts;
    usage.cpuPercent = cpu;
    usage.isApp = true;
    return usage;
}

core::AppEnergyUsage share(std::string name, double cpu) {
    return row(std::move(name), std::nullopt, cpu);
}

// A first look hands the slots out by name (code points): "Zed" sorts before "apple", "Éclair"
// after both; the sixth largest and a row without a reading among watts get none.
TEST(EnergyColorSlots, AFirstLookGivesTheFiveLargestSlotsByName) {
    EnergyColorSlots slots;
    const std::vector<core::AppEnergyUsage> rows = {
        row("apple", 9), row("Éclair", 8), row("NoReading", std::nullopt, 90),
        row("Zed", 7),   row("Mail", 6),   row("Books", 5),
        row("Sixth", 4)};
    EXPECT_EQ(
        slots.update(rows),
        (Slots{{"id.Books", 0}, {"id.Mail", 1}, {"id.Zed", 2}, {"id.apple", 3}, {"id.Éclair", 4}}));
    EXPECT_TRUE(EnergyColorSlots().update({}).empty());
}

// Frames of a busy machine without watts readings, as the energy list measured them a few
// seconds apart. Each frame after the first must leave every row that stays among the largest
// in the slot it had.
TEST(EnergyColorSlots, ARowKeepsItsSlotWhileItStaysAmongTheLargest) {
    struct Case {
        const char* name;
        std::vector<std::vector<core::AppEnergyUsage>> frames;
        Slots last;
    };
    const std::vector<Case> cases = {
        // "yes" had the fifth slot (grey) by name; when "sh" falls out of the five, sorting the
        // four left by name would move it to the fourth (red).
        {"one falls out of the list",
         {{share("yes", 100), share("Xorg", 20), share("bash", 12), share("code", 9),
           share("sh", 6)},
          {share("yes", 100), share("Xorg", 20), share("bash", 12), share("code", 9)}},
         {{"id.Xorg", 0}, {"id.bash", 1}, {"id.code", 2}, {"id.yes", 4}}},
        // A newcomer takes the free slot, whatever its name.
        {"one leaves, another comes",
         {{share("yes", 100), share("Xorg", 20), share("bash", 12), share("code", 9),
           share("sh", 6)},
          {share("yes", 100), share("Xorg", 20), share("bash", 12), share("code", 9),
           share("awk", 7), share("sh", 5)}},
         {{"id.Xorg", 0}, {"id.bash", 1}, {"id.code", 2}, {"id.awk", 3}, {"id.yes", 4}}},
        // Newcomers fill the free slots lowest first, in name order.
        {"two come",
         {{row("mid", 5), row("top", 6), row("low", 4)},
          {row("top", 6), row("mid", 5), row("low", 4), row("beta", 3), row("alpha", 2)}},
         {{"id.low", 0}, {"id.mid", 1}, {"id.top", 2}, {"id.alpha", 3}, {"id.beta", 4}}},
        // Places swap, slots stay; the same list twice changes nothing.
        {"a swap and a repeat",
         {{row("B", 5), row("A", 4), row("C", 3)},
          {row("C", 9), row("A", 4), row("B", 1)},
          {row("C", 9), row("A", 4), row("B", 1)}},
         {{"id.A", 0}, {"id.B", 1}, {"id.C", 2}}},
        // A row that dropped out gives its slot up; back later, it takes a free one.
        {"gone and back",
         {{row("a", 5), row("b", 4), row("c", 3)},
          {row("b", 4), row("c", 3), row("d", 2)},
          {row("a", 6), row("b", 4), row("c", 3), row("d", 2)}},
         {{"id.a", 3}, {"id.b", 1}, {"id.c", 2}, {"id.d", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnergyColorSlots slots;
        Slots previous;
        for (const auto& frame : c.frames) {
            const Slots now = slots.update(frame);
            for (const auto& [id, slot] : now) {
                if (previous.contains(id)) {
                    EXPECT_EQ(slot, previous.at(id)) << id;
                }
            }
            previous = now;
        }
        EXPECT_EQ(previous, c.last);
    }
}

// Equal names keep the rows' order.
TEST(EnergyColorSlots, EqualNamesTakeSlotsInTheRowsOrder) {
    auto twin = row("Same", 3);
    twin.id = "second";
    EXPECT_EQ(EnergyColorSlots().update(std::vector{row("Same", 4), twin}),
              (Slots{{"id.Same", 0}, {"second", 1}}));
}

}  // namespace
}  // namespace tw::model
