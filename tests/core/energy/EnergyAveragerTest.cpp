/*
 * Checks how energy readings per app are averaged over a sliding window, which apps count as
 * significant, and when a lasting one is reported. The three parts are tested separately, with
 * rows built by a small helper and times given as seconds from a fixed date. No real clock is
 * involved, so window edges and gaps can be hit exactly.
 */
#include <gtest/gtest.h>

#include "core/energy/EnergyAverager.hpp"

namespace tw::core {
namespace {

Date at(double seconds) {
    return addSeconds(dateFromReferenceSeconds(800'000'000), seconds);
}

// The name defaults to the id, which lets a test that compares whole rows name an app once.
AppEnergyUsage usage(std::string id, std::optional<double> watts, double cpu, bool isApp = true,
                     std::string name = "") {
    if (name.empty()) name = id;
    return AppEnergyUsage{id, 1, name, std::nullopt, watts, cpu, isApp};
}

// Each value is multiplied by the seconds it covers and divided by all the seconds in the window,
// including those where the app was absent. So 4 W for one of two seconds averages 2 W, and
// processor shares of 10 for 1 s and 50 for 3 s give (10 + 150) / 4 = 40. A window with no seconds
// at all gives no rows.
TEST(EnergyAverager, WeightsEachMeasurementByTheTimeItCovers) {
    struct Measurement {
        double at;
        double seconds;
        std::vector<AppEnergyUsage> rows;
    };
    struct Case {
        std::string label;
        std::vector<Measurement> added;
        double now;
        std::vector<AppEnergyUsage> expected;
    };
    const std::vector<Case> cases = {
        {"nothing added", {}, 0, {}},
        {"absent from the second of two seconds: half the power",
         {{0, 1, {usage("app", 4.0, 30)}}, {1, 1, {}}},
         1,
         {usage("app", 2.0, 15)}},
        {"never a wattage: none in the average, time-weighted processor share",
         {{0, 1, {usage("tool", std::nullopt, 10)}}, {3, 3, {usage("tool", std::nullopt, 50)}}},
         3,
         {usage("tool", std::nullopt, 40)}},
        {"wattage in some measurements only counts the others as zero",
         {{0, 1, {usage("mix", std::nullopt, 20)}}, {1, 1, {usage("mix", 3.0, 20)}}},
         1,
         {usage("mix", 1.5, 20)}},
        {"sorted by score, then by name",
         {{0, 1, {usage("b", 1.0, 0), usage("a", 1.0, 0), usage("c", 2.0, 0)}}},
         0,
         {usage("c", 2.0, 0), usage("a", 1.0, 0), usage("b", 1.0, 0)}},
        {"everything at least a window old is ignored", {{0, 1, {usage("old", 5.0, 5)}}}, 10, {}},
        {"zero total seconds", {{0, 0, {usage("x", 5.0, 5)}}}, 0, {}},
    };
    for (const auto& c : cases) {
        // A 10 second window. The entry from 0 is ignored at 10, so an entry exactly as old as the
        // window is already out.
        EnergyAverager averager(10);
        for (const auto& m : c.added) averager.add(m.rows, at(m.at), m.seconds);
        EXPECT_EQ(averager.average(at(c.now)), c.expected) << c.label;
    }
}

TEST(EnergyAverager, LatestPidAndNameWinAndRemovalForgetsAnOwner) {
    EnergyAverager averager(10);
    AppEnergyUsage first{"org.example.App", 10, "App", "org.example.App", 2.0, 10, true};
    AppEnergyUsage second{"org.example.App", 11, "App 2", "org.example.App", 4.0, 30, true};
    averager.add({first, usage("other", 1.0, 0)}, at(0), 1);
    averager.add({second}, at(1), 1);
    auto rows = averager.average(at(1));
    // Stops the test here if the count is wrong, because rows is indexed next.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0],
              (AppEnergyUsage{"org.example.App", 11, "App 2", "org.example.App", 3.0, 20, true}));

    // Removes the owner's rows but not the time they covered. The other app was present for one of
    // two seconds, so it stays at 0.5 W; dropping the entries would have changed its average.
    averager.remove("org.example.App");
    EXPECT_EQ(averager.entries.size(), 2u);  // the measurements stay, without that owner
    EXPECT_EQ(averager.average(at(1)), (std::vector<AppEnergyUsage>{usage("other", 0.5, 0)}));
}

// Old entries are discarded while adding, not just skipped when averaging, so the list can't grow
// without end.
TEST(EnergyAverager, AddDropsEntriesAWindowOldOrOlder) {
    EnergyAverager averager(10);
    averager.add({}, at(0), 1);
    averager.add({}, at(0.1), 1);
    averager.add({}, at(10), 1);  // exactly 10 s after the first, 9.9 s after the second
    ASSERT_EQ(averager.entries.size(), 2u);
    EXPECT_EQ(averager.entries[0].time, at(0.1));
}

// Both thresholds are inclusive: 1 W, or 10 percent for a row without a wattage. A row that has a
// wattage is judged by it alone, so 0.99 W fails despite 90 percent. The flag decides whether rows
// that aren't apps are let in.
TEST(SignificantEnergy, ThresholdsAndBackgroundFilter) {
    const std::vector<AppEnergyUsage> rows = {
        usage("at one watt", 1.0, 0),
        usage("just below", 0.99, 90),  // a wattage decides even with a busy processor
        usage("ten percent", std::nullopt, 10.0),
        usage("nine point nine", std::nullopt, 9.9),
        usage("busy daemon", 5.0, 0, false),
        usage("big app", 7.0, 0),
    };
    EXPECT_EQ(SignificantEnergy::candidates(rows, false),
              (std::vector<AppEnergyUsage>{usage("big app", 7.0, 0), usage("at one watt", 1.0, 0),
                                           usage("ten percent", std::nullopt, 10.0)}));
    EXPECT_EQ(SignificantEnergy::candidates(rows, true),
              (std::vector<AppEnergyUsage>{
                  usage("big app", 7.0, 0), usage("busy daemon", 5.0, 0, false),
                  usage("at one watt", 1.0, 0), usage("ten percent", std::nullopt, 10.0)}));
}

// Updates at the given times with the given rows present; answers which ids were reported when.
std::vector<std::pair<double, std::string>> run(
    SignificantEnergyTracker& tracker,
    const std::vector<std::pair<double, std::vector<std::string>>>& updates) {
    std::vector<std::pair<double, std::string>> reported;
    for (const auto& [time, ids] : updates) {
        std::vector<AppEnergyUsage> rows;
        for (const auto& id : ids) rows.push_back(usage(id, 2.0, 0));
        // Pairs each reported id with the time of the update that reported it, keeping the
        // tracker's order.
        for (const auto& row : tracker.update(rows, at(time))) reported.emplace_back(time, row.id);
    }
    return reported;
}

// Traces the two limits, 300 s of presence and a 120 s gap. After a gap of 130 s timing restarts
// at 330, so the report comes at 630. A gap of exactly 120 s keeps the start at 0, so the first
// update afterwards, at 320, reports. A row already reported stays silent across a gap, but being
// absent from an update ends the episode: returning at 420, it is reported again at 720.
TEST(SignificantEnergyTracker, SustainAndGapRules) {
    using Reports = std::vector<std::pair<double, std::string>>;
    struct Case {
        std::string label;
        std::vector<std::pair<double, std::vector<std::string>>> updates;
        Reports expected;
    };
    // Both ends are included, so 0 to 300 contains the update at 300 that triggers a report.
    auto every10 = [](double from, double to, std::vector<std::string> ids) {
        std::vector<std::pair<double, std::vector<std::string>>> out;
        for (double t = from; t <= to; t += 10) out.emplace_back(t, ids);
        return out;
    };
    // Takes the first list by value and appends to that copy, so the arguments are left unchanged.
    auto join = [](auto a, const auto& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Case> cases = {
        {"reported once, at the first update 300 s after it appeared",
         every10(0, 900, {"app"}),
         {{300, "app"}}},
        {"reported in input order", every10(0, 300, {"b", "a"}), {{300, "b"}, {300, "a"}}},
        {"a gap of more than 120 s restarts the timing",
         join(every10(0, 200, {"app"}), every10(330, 700, {"app"})),
         {{630, "app"}}},
        {"a gap of exactly 120 s does not",
         join(every10(0, 200, {"app"}), every10(320, 400, {"app"})),
         {{320, "app"}}},
        {"after a gap a reported row that stayed is not reported again",
         join(every10(0, 400, {"app"}), every10(600, 1200, {"app"})),
         {{300, "app"}}},
        {"a clock set back restarts the timing instead of waiting for it to catch up",
         join(every10(1000, 1200, {"app"}), every10(0, 400, {"app"})),
         {{300, "app"}}},
        {"missing from one update starts a new episode",
         join(join(every10(0, 400, {"app"}),
                   std::vector<std::pair<double, std::vector<std::string>>>{{410, {}}}),
              every10(420, 800, {"app"})),
         {{300, "app"}, {720, "app"}}},
    };
    for (const auto& c : cases) {
        // A new tracker per case, since it remembers what it has seen and reported between
        // updates.
        SignificantEnergyTracker tracker(300, 120);
        EXPECT_EQ(run(tracker, c.updates), c.expected) << c.label;
    }
}

}  // namespace
}  // namespace tw::core
