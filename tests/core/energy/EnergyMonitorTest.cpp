/*
 * Checks how raw per-process counters become sorted rows of watts and processor share, and how
 * each process gets its owner and name. The table tests hand counters straight to the static
 * aggregation and ordering, while the sampling tests drive a monitor over a fake process library
 * that they change between samples. A monitor measures the difference between two consecutive
 * readings, so a first sample has to come before any rows can. The last tests cover listing ids,
 * repairing names, and charging a helper process to its application.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/energy/EnergyMonitor.hpp"
#include "platform/testing/FakeLibProc.hpp"
#include "platform/testing/FakeRunningApplications.hpp"

namespace tw::core {
namespace {

using platform::apps::ActivationPolicy;
using platform::apps::FakeRunningApplications;
using platform::apps::RunningApplication;
using platform::proc::FakeLibProc;
using platform::proc::RusageInfo;

constexpr std::uint64_t kSecond = 1'000'000'000;  // ns, and nJ per joule

// Times are offsets from one fixed date, so intervals are exact and no test waits on or reads the
// real clock.
Date at(double seconds) {
    return addSeconds(dateFromReferenceSeconds(800'000'000), seconds);
}

// The key is built from the name, not the id, so two processes with the same name would share one
// key. The name is used twice and is therefore copied, not moved.
EnergyOwner processOwner(std::int32_t pid, std::string name) {
    return EnergyOwner{"process:" + name, pid, name, std::nullopt, false};
}
// The bundle identifier serves as both grouping key and bundleID. The pid is the application's
// own, even when the owner is returned for one of its helpers.
EnergyOwner appOwner(std::int32_t pid, std::string bundle, std::string name) {
    return EnergyOwner{bundle, pid, std::move(name), bundle, true};
}

// Watts of nullopt and watts of 0.0 are different expectations: the first means no energy figures
// exist at all, the second that they exist but this row drew none.
AppEnergyUsage row(std::string id, std::int32_t pid, std::string name, std::optional<double> watts,
                   double cpu, bool isApp = false,
                   std::optional<std::string> bundle = std::nullopt) {
    return AppEnergyUsage{std::move(id), pid,  std::move(name), std::move(bundle), watts,
                          cpu,           isApp};
}

struct AggregateCase {
    std::string label;
    // Each entry is a process id with its running totals, energy in nanojoules first and processor
    // time in nanoseconds second. From {0, 0} to {5 * kSecond / 2, kSecond / 2} in one second is
    // 2.5 J and half a second of processor time, hence 2.5 W and 50 %.
    EnergyMonitor::Counters previous;
    EnergyMonitor::Counters current;
    double interval;
    // Several ids may map to owners with the same key, and their usage is then summed into one
    // row.
    std::map<std::int32_t, EnergyOwner> owners;
    // The order counts, since rows are compared position by position.
    std::vector<AppEnergyUsage> expected;
};

// A failed ASSERT returns from this helper alone, not from the calling test, so the remaining
// table cases still run. The label tells which case failed.
void expectRows(const std::vector<AppEnergyUsage>& actual,
                const std::vector<AppEnergyUsage>& expected, const std::string& label) {
    // Sizes must agree before the loop, which indexes actual by the length of expected.
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& a = actual[i];
        const auto& e = expected[i];
        EXPECT_EQ(a.id, e.id) << label << " row " << i;
        EXPECT_EQ(a.pid, e.pid) << label << " row " << i;
        EXPECT_EQ(a.name, e.name) << label << " row " << i;
        EXPECT_EQ(a.bundleID, e.bundleID) << label << " row " << i;
        EXPECT_EQ(a.isApp, e.isApp) << label << " row " << i;
        // This has to be fatal: the next step dereferences both optionals once the expected one
        // holds a value.
        ASSERT_EQ(a.watts.has_value(), e.watts.has_value()) << label << " row " << i;
        if (e.watts) {
            EXPECT_NEAR(*a.watts, *e.watts, 1e-9) << label << " row " << i;
        }
        EXPECT_NEAR(a.cpuPercent, e.cpuPercent, 1e-9) << label << " row " << i;
    }
}

TEST(EnergyAggregate, RowsPerOwnerTable) {
    // The cases pin the edges of the subtraction. If either counter falls, the process is dropped
    // for that interval: id 10 loses energy while its processor time rises, id 11 the reverse, and
    // neither gets a row. In the case with energy known somewhere, the unchanged 7 nJ of id 1 is
    // enough to turn id 2's missing wattage into 0.0, though id 1 itself used nothing and has no
    // row. Where id 20 is listed twice, its first reading stands and gives 100 %.
    const std::vector<AggregateCase> cases = {
        {.label = "watts and processor share over one second",
         .previous = {{10, {0, 0}}},
         .current = {{10, {5 * kSecond / 2, kSecond / 2}}},
         .interval = 1.0,
         .owners = {{10, processOwner(10, "render")}},
         .expected = {row("process:render", 10, "render", 2.5, 50)}},
        {.label = "a longer interval divides both",
         .previous = {{10, {kSecond, kSecond}}},
         .current = {{10, {5 * kSecond, 3 * kSecond}}},
         .interval = 4.0,
         .owners = {{10, processOwner(10, "render")}},
         .expected = {row("process:render", 10, "render", 1.0, 50)}},
        {.label = "no energy figures anywhere: no watts, ordered by processor use",
         .previous = {{1, {0, 0}}, {2, {0, 0}}},
         .current = {{1, {0, kSecond / 10}}, {2, {0, kSecond * 2}}},
         .interval = 1.0,
         .owners = {{1, processOwner(1, "light")}, {2, processOwner(2, "heavy")}},
         .expected = {row("process:heavy", 2, "heavy", std::nullopt, 200),
                      row("process:light", 1, "light", std::nullopt, 10)}},
        {.label = "energy known somewhere: a processor-only row gets zero watts",
         .previous = {{1, {7, 0}}, {2, {0, 0}}},
         .current = {{1, {7, 0}}, {2, {0, kSecond}}},
         .interval = 1.0,
         .owners = {{1, processOwner(1, "idle")}, {2, processOwner(2, "busy")}},
         .expected = {row("process:busy", 2, "busy", 0.0, 100)}},
        {.label = "counters that went down belong to another process",
         .previous = {{10, {5 * kSecond, kSecond}}, {11, {0, 5 * kSecond}}},
         .current = {{10, {kSecond, 2 * kSecond}}, {11, {kSecond, kSecond}}},
         .interval = 1.0,
         .owners = {{10, processOwner(10, "a")}, {11, processOwner(11, "b")}},
         .expected = {}},
        {.label = "a process new since the last measurement counts from the next one",
         .previous = {},
         .current = {{12, {kSecond, kSecond}}},
         .interval = 1.0,
         .owners = {{12, processOwner(12, "new")}},
         .expected = {}},
        {.label = "ids listed in another order each time, one twice, are matched by id",
         .previous = {{30, {0, 0}}, {10, {0, 0}}, {20, {0, 0}}},
         .current = {{20, {0, kSecond}}, {30, {0, kSecond / 2}}, {20, {0, 0}}, {10, {0, 0}}},
         .interval = 1.0,
         .owners = {{10, processOwner(10, "idle")},
                    {20, processOwner(20, "busy")},
                    {30, processOwner(30, "half")}},
         .expected = {row("process:busy", 20, "busy", std::nullopt, 100),
                      row("process:half", 30, "half", std::nullopt, 50)}},
        {.label = "a process that used nothing has no row",
         .previous = {{10, {kSecond, kSecond}}},
         .current = {{10, {kSecond, kSecond}}},
         .interval = 1.0,
         .owners = {{10, processOwner(10, "idle")}},
         .expected = {}},
        {.label = "helpers of one application add up under its bundle identifier",
         .previous = {{20, {0, 0}}, {21, {0, 0}}, {22, {0, 0}}},
         .current = {{20, {kSecond, kSecond / 4}},
                     {21, {2 * kSecond, kSecond / 4}},
                     {22, {kSecond / 2, 0}}},
         .interval = 1.0,
         .owners = {{20, appOwner(20, "com.example.Browser", "Browser")},
                    {21, appOwner(20, "com.example.Browser", "Browser")},
                    {22, processOwner(22, "daemon")}},
         .expected = {row("com.example.Browser", 20, "Browser", 3.0, 50, true,
                          "com.example.Browser"),
                      row("process:daemon", 22, "daemon", 0.5, 0)}},
        {.label = "equal scores sort by name bytes: upper case, then lower case, then accented",
         .previous = {{1, {0, 0}}, {2, {0, 0}}, {3, {0, 0}}, {4, {0, 0}}},
         .current = {{1, {kSecond, 0}}, {2, {kSecond, 0}}, {3, {kSecond, 0}}, {4, {kSecond, 0}}},
         .interval = 1.0,
         .owners = {{1, processOwner(1, "\xC3\x89mile")},
                    {2, processOwner(2, "alpha")},
                    {3, processOwner(3, "Zeta")},
                    {4, processOwner(4, "Alpha")}},
         .expected = {row("process:Alpha", 4, "Alpha", 1.0, 0),
                      row("process:Zeta", 3, "Zeta", 1.0, 0),
                      row("process:alpha", 2, "alpha", 1.0, 0),
                      row("process:\xC3\x89mile", 1, "\xC3\x89mile", 1.0, 0)}},
        {.label = "no time passed",
         .previous = {{10, {0, 0}}},
         .current = {{10, {kSecond, kSecond}}},
         .interval = 0.0,
         .owners = {{10, processOwner(10, "x")}},
         .expected = {}},
        {.label = "time ran backwards",
         .previous = {{10, {0, 0}}},
         .current = {{10, {kSecond, kSecond}}},
         .interval = -1.0,
         .owners = {{10, processOwner(10, "x")}},
         .expected = {}},
    };
    for (const auto& c : cases) {
        // at() throws for an id without an owner, so a lookup for a process the case doesn't list
        // fails the test instead of inventing an owner.
        auto lookup = [&](std::int32_t pid) { return c.owners.at(pid); };
        // The call is static and takes both readings as arguments, so nothing carries over from
        // one case to the next.
        expectRows(EnergyMonitor::aggregate(c.previous, c.current, c.interval, lookup), c.expected,
                   c.label);
    }
}

TEST(EnergyAggregate, WattsOutrankProcessorShareOnlyThroughTheScore) {
    // 0.4 W against 50 % of a core without a wattage (score 0.5): the processor row wins.
    auto a = row("a", 1, "a", 0.4, 99);
    // The score is the wattage where there is one, otherwise the percentage divided by 100. That
    // is why the 99 % of the other row doesn't help it: its known 0.4 W is what counts.
    auto b = row("b", 2, "b", std::nullopt, 50);
    EXPECT_TRUE(EnergyMonitor::order(b, a));
    EXPECT_FALSE(EnergyMonitor::order(a, b));
    // A row must not sort before itself; std::sort requires a strict ordering and has undefined
    // behavior without one.
    EXPECT_FALSE(EnergyMonitor::order(a, a));
}

// Fixture with an application, its helper and an unrelated process. Each test builds its own
// monitor over the shared fake, and later changes to the fake show up in that monitor's next
// sample.
class EnergyMonitorSampling : public ::testing::Test {
  protected:
    EnergyMonitorSampling() {
        // Counters start at zero, so the usage a test adds later is exactly the difference the
        // monitor should find.
        proc.set(100, {"Editor", RusageInfo{}});
        proc.set(101, {"Editor Helper", RusageInfo{}});
        proc.set(200, {"indexer", RusageInfo{}});
    }

    // Returns a resolver that counts its calls by the id asked about, not by the owner returned:
    // asking for 101 raises resolved[101] although the answer is owner 100. It captures the
    // fixture, so it must not outlive the test.
    EnergyMonitor::Resolve counting() {
        return [this](std::int32_t pid) {
            ++resolved[pid];
            if (pid == 100 || pid == 101) return appOwner(100, "org.example.Editor", "Editor");
            return processOwner(pid, "indexer");
        };
    }

    FakeLibProc proc;
    std::map<std::int32_t, int> resolved;
};

TEST_F(EnergyMonitorSampling, FirstSampleOnlyPrimesThenRowsCoverTheTimeBetween) {
    EnergyMonitor monitor(proc);
    // With no earlier reading to subtract, the first sample yields nullopt instead of an empty
    // list. It stores the counters and the time, and asks for no owners.
    EXPECT_EQ(monitor.sample(at(0), counting()), std::nullopt);
    EXPECT_EQ(monitor.previousTime(), at(0));
    EXPECT_TRUE(resolved.empty());

    // The last argument is energy, and the two before it both count as processor time. Editor and
    // helper together use 4 J and 2 s of processor time over 2 s, giving 2.0 W and 100 %; the
    // indexer uses 1 s, giving 50 % and, as energy is known elsewhere, 0.0 W.
    proc.addUsage(100, 0, kSecond, 2 * kSecond);
    proc.addUsage(101, kSecond, 0, 2 * kSecond);
    proc.addUsage(200, kSecond, 0, 0);
    auto measured = monitor.sample(at(2), counting());
    ASSERT_TRUE(measured);
    EXPECT_DOUBLE_EQ(measured->interval, 2.0);
    expectRows(measured->rows,
               {row("org.example.Editor", 100, "Editor", 2.0, 100, true, "org.example.Editor"),
                row("process:indexer", 200, "indexer", 0.0, 50)},
               "second sample");

    // The same moment again: an empty list, and the counters move on all the same.
    proc.addUsage(200, kSecond, 0, 0);
    // An interval of zero still returns a measurement, unlike the priming sample. The stored
    // counter goes from one second to two, so this usage is not counted again in a later interval.
    measured = monitor.sample(at(2), counting());
    ASSERT_TRUE(measured);
    EXPECT_TRUE(measured->rows.empty());
    EXPECT_EQ(monitor.previous().at(200).cpuNanos, 2 * kSecond);
}

// Owners are cached by process id. The cache must drop an id once a sample no longer lists it, or
// a reused id would be charged to the program that had it before.
TEST_F(EnergyMonitorSampling, OwnersAreResolvedOncePerProcessUntilItGoes) {
    EnergyMonitor monitor(proc);
    monitor.sample(at(0), counting());
    for (int i = 1; i <= 3; ++i) {
        // Usage is added in each round because an owner is looked up only for a process that has
        // something to report.
        proc.addUsage(100, kSecond, 0, 0);
        proc.addUsage(200, kSecond, 0, 0);
        monitor.sample(at(i), counting());
    }
    EXPECT_EQ(resolved[100], 1);
    EXPECT_EQ(resolved[200], 1);
    // count() is used because operator[] would insert the missing id.
    EXPECT_EQ(resolved.count(101), 0u);  // never used anything, never resolved

    // The indexer ends; its id is reused by another program after one measurement.
    proc.remove(200);
    // This sample sees the id absent, which is what removes its cached owner.
    monitor.sample(at(4), counting());
    EXPECT_EQ(monitor.owners().count(200), 0u);
    // On its return the id has no earlier reading, so the sample at 5 only records its counters.
    // The usage added after that makes the sample at 6 resolve it a second time.
    proc.set(200, {"indexer", RusageInfo{0, 0, 0}});
    monitor.sample(at(5), counting());
    proc.addUsage(200, kSecond, 0, 0);
    monitor.sample(at(6), counting());
    EXPECT_EQ(resolved[200], 2);
}

// A process whose counters can't be read is skipped without failing the sample. One here has a
// name but no usage, the other is merely listed; the three from the fixture remain.
TEST_F(EnergyMonitorSampling, UnreadableProcessesAreLeftOut) {
    proc.set(300, {"secret", std::nullopt});
    proc.listGhost(301);
    EnergyMonitor monitor(proc);
    monitor.sample(at(0), counting());
    EXPECT_EQ(monitor.previous().size(), 3u);
    EXPECT_EQ(monitor.previous().count(300), 0u);
    EXPECT_EQ(monitor.previous().count(301), 0u);
}

// Ticks are multiplied by numer before the division by denom. For 24,000,000 ticks at 125/3 that
// is 3,000,000,000 / 3 = 1,000,000,000 ns; dividing 125 by 3 first would leave 41 and give
// 984,000,000.
TEST_F(EnergyMonitorSampling, ProcessorTimeConvertsThroughTheTimebase) {
    struct Case {
        platform::proc::TimebaseInfo timebase;
        std::uint64_t ticks;
        std::uint64_t nanos;
    };
    const std::vector<Case> cases = {
        {{1, 1}, 1234, 1234},
        {{125, 3}, 24'000'000, 1'000'000'000},  // Apple silicon's 24 MHz ticks
        {{10'000'000, 1}, 150, 1'500'000'000},  // 100 Hz clock ticks
        {{7, 0}, 3, 21},                        // a zero denominator counts as one
        // The product wraps in 64 bits, as the counters do.
        {{4, 1}, (std::uint64_t{1} << 62) + 1, 4},
    };
    for (const auto& c : cases) {
        FakeLibProc p;
        p.setTimebase(c.timebase);
        p.set(5, {"x", RusageInfo{c.ticks, 0, 0}});
        EnergyMonitor monitor(p);
        // A monitor that read the timebase again at each sample would now store the bare ticks,
        // and every case but the first would fail.
        p.setTimebase({1, 1});  // read once, at construction
        // One sample is enough, because the priming sample already stores converted nanoseconds.
        monitor.sample(at(0), counting());
        EXPECT_EQ(monitor.previous().at(5).cpuNanos, c.nanos)
            << c.timebase.numer << "/" << c.timebase.denom;
    }
}

TEST(EnergyMonitorListing, KeepsPositiveIdsWithinTheBuffer) {
    FakeLibProc proc;
    // Ids of zero and below are dropped, and the rest keep the order in which they were listed.
    for (std::int32_t pid : {0, 1, -4, 7}) proc.listGhost(pid);
    EnergyMonitor monitor(proc);
    EXPECT_EQ(monitor.allPIDs(), (std::vector<std::int32_t>{1, 7}));

    // Far more processes than the first count promised: the buffer holds that count plus 64.
    FakeLibProc crowded;
    for (std::int32_t pid = 1; pid <= 100; ++pid) crowded.listGhost(pid);
    // The hint is what the library answers when asked for a count before the listing. With 2 the
    // buffer has room for 2 + 64 = 66 ids, so 34 of the 100 are cut off without an error.
    crowded.setCountHint(2);
    EXPECT_EQ(EnergyMonitor(crowded).allPIDs().size(), 66u);
    // A count of zero or below ends the listing with an empty result; the extra 64 places are not
    // used, even though the fake still holds 100 ids.
    crowded.setCountHint(0);
    EXPECT_TRUE(EnergyMonitor(crowded).allPIDs().empty());
    crowded.setCountHint(-1);
    EXPECT_TRUE(EnergyMonitor(crowded).allPIDs().empty());
}

// A name ends at its first NUL, broken UTF-8 becomes U+FFFD (bytes EF BF BD), and 300 bytes are
// cut to 256. When nothing is left, "pid" and the id stand in.
TEST(EnergyMonitorNames, NamesAreRepairedAndNeverEmpty) {
    struct Case {
        std::string stored;
        std::string expected;
    };
    // The name with an embedded NUL is given an explicit length of 7, since a string built from
    // the bare literal would already stop at the NUL and the case would test nothing.
    const std::vector<Case> cases = {
        {"WindowServer", "WindowServer"},
        {"", "pid 42"},
        {std::string("abc\0def", 7), "abc"},
        {"bad\xFFname", "bad\xEF\xBF\xBDname"},
        {"cut\xE2\x82", "cut\xEF\xBF\xBD"},
        // One replacement per maximal broken piece: an overlong form is three, a cut-off emoji one.
        {"\xE0\x80\xAFx", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {"\xF0\x9F\x98!", "\xEF\xBF\xBD!"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {std::string(300, 'n'), std::string(256, 'n')},
    };
    for (const auto& c : cases) {
        FakeLibProc proc;
        proc.set(42, {c.stored, RusageInfo{}});
        EXPECT_EQ(EnergyMonitor::processName(42, proc), c.expected) << c.stored;
    }
    FakeLibProc empty;
    // A process the library doesn't know gets the same fallback as one with an empty name.
    EXPECT_EQ(EnergyMonitor::processName(9, empty), "pid 9");
}

// Resolution first finds the responsible process, then looks that id up among the running
// applications. A match that may show itself to the user becomes an application owner; anything
// else is keyed by its process name.
TEST(EnergyOwnerResolution, OwnersTable) {
    FakeLibProc proc;
    proc.set(30, {"Mail", RusageInfo{}});
    proc.set(31, {"com.example.Mail.WebContent", RusageInfo{}});
    proc.set(40, {"Notes", RusageInfo{}});
    proc.set(50, {"menuextra", RusageInfo{}});
    proc.set(60, {"syncd", RusageInfo{}});
    proc.set(70, {"Untitled", RusageInfo{}});
    FakeRunningApplications apps;
    apps.add({30, "com.example.Mail", "Mail", ActivationPolicy::regular});
    // Without a bundle identifier the key falls back to "app:" and the id, so the application
    // still has a key of its own.
    apps.add({40, std::nullopt, "Notes", ActivationPolicy::accessory});
    // The prohibited policy marks a background-only program. It is treated as a plain process, and
    // its name comes from the process library ("menuextra"), not from the application entry
    // ("Agent").
    apps.add({50, "com.example.agent", "Agent", ActivationPolicy::prohibited});
    // With no application name, the process name "Untitled" is used while the bundle identifier
    // stays the key.
    apps.add({70, "com.example.untitled", std::nullopt, ActivationPolicy::regular});

    struct Case {
        std::string label;
        // nullopt means the system offers no such lookup at all, which differs from a table that
        // gives no usable answer for one id.
        std::optional<std::map<std::int32_t, std::int32_t>> responsible;
        std::int32_t pid;
        EnergyOwner expected;
    };
    // Only 31 is charged to another process. Answers of 0 and -1 are no valid ids, so 60 and 70
    // stand for themselves, as do the ids the table doesn't list.
    const std::map<std::int32_t, std::int32_t> table = {{31, 30}, {60, 0}, {70, -1}};
    const std::vector<Case> cases = {
        {.label = "regular application",
         .responsible = table,
         .pid = 30,
         .expected = {.key = "com.example.Mail",
                      .pid = 30,
                      .name = "Mail",
                      .bundleID = "com.example.Mail",
                      .isApp = true}},
        {.label = "helper charged to its application",
         .responsible = table,
         .pid = 31,
         .expected = {.key = "com.example.Mail",
                      .pid = 30,
                      .name = "Mail",
                      .bundleID = "com.example.Mail",
                      .isApp = true}},
        {.label = "helper on its own without the lookup",
         .responsible = std::nullopt,
         .pid = 31,
         .expected = {.key = "process:com.example.Mail.WebContent",
                      .pid = 31,
                      .name = "com.example.Mail.WebContent",
                      .bundleID = std::nullopt,
                      .isApp = false}},
        {.label = "accessory application without bundle identifier",
         .responsible = table,
         .pid = 40,
         .expected = {.key = "app:40",
                      .pid = 40,
                      .name = "Notes",
                      .bundleID = std::nullopt,
                      .isApp = true}},
        {.label = "background-only application",
         .responsible = table,
         .pid = 50,
         .expected = {.key = "process:menuextra",
                      .pid = 50,
                      .name = "menuextra",
                      .bundleID = std::nullopt,
                      .isApp = false}},
        {.label = "plain process, lookup answers 0",
         .responsible = table,
         .pid = 60,
         .expected = {.key = "process:syncd",
                      .pid = 60,
                      .name = "syncd",
                      .bundleID = std::nullopt,
                      .isApp = false}},
        {.label = "application without a name, lookup answers -1",
         .responsible = table,
         .pid = 70,
         .expected = {.key = "com.example.untitled",
                      .pid = 70,
                      .name = "Untitled",
                      .bundleID = "com.example.untitled",
                      .isApp = true}},
    };
    for (const auto& c : cases) {
        // The fake is shared by all cases, so the lookup is set anew each time; otherwise the case
        // without one would affect those after it.
        proc.setResponsible(c.responsible);
        EXPECT_EQ(resolveEnergyOwner(c.pid, proc, apps), c.expected) << c.label;
    }
}

}  // namespace
}  // namespace tw::core
