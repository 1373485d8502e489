/*
 * Checks the snapshot's own JSON fields and its equality, then the rules computed from readings or
 * text: power flow, capacity health, condition wording and identifier format. The JSON and
 * equality tests alter copies of sample(), while most of the others run a table of inputs against
 * expected results. No state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include "core/battery/BatterySnapshot.hpp"
#include "core/json/Json.hpp"
#include "core/util/Uuid.hpp"

namespace tw::core {
namespace {

// The time to empty and the adapter's manufacturer stay unset; the round-trip test relies on that
// to see their keys missing.
BatterySnapshot sample() {
    BatterySnapshot s;
    s.timestamp = dateFromReferenceSeconds(815000000.5);
    s.percent = 80;
    s.rawPercent = 79.6;
    s.isPluggedIn = true;
    s.temperatureC = 31.2;
    s.voltageV = 12.6;
    s.amperageA = 0.8;
    s.cycleCount = 120;
    s.designCapacity = 5000;
    s.maxCapacity = 4700;
    s.nominalCapacity = 4750;
    s.currentCapacity = 3760;
    s.timeToFullMinutes = 42;
    s.condition = "Normal";
    s.adapter = AdapterInfo{96, 20.0, 4.8, "96W USB-C Power Adapter", std::nullopt, "C0X", "1.2"};
    s.systemPowerW = 14.5;
    return s;
}

// The fields the snapshot shares with the history sample are tested over both records in
// BatteryFieldsJsonTest; these are the snapshot's own.
TEST(BatterySnapshot, JsonRoundTripLeavesAbsentOptionalsOut) {
    const auto s = sample();
    auto j = toJson(s);
    EXPECT_FALSE(j.contains("timeToEmptyMinutes"));
    EXPECT_FALSE(j["adapter"].contains("manufacturer"));
    EXPECT_EQ(batterySnapshotFromJson(j), s);

    auto noAdapter = s;
    noAdapter.adapter.reset();
    EXPECT_FALSE(toJson(noAdapter).contains("adapter"));
    EXPECT_EQ(batterySnapshotFromJson(toJson(noAdapter)), noAdapter);
}

TEST(BatterySnapshot, DecodingNeedsEveryRequiredKey) {
    for (const char* key : {"lidClosed", "currentCapacity", "isFullyCharged", "voltageV"}) {
        // Rebuilt for each key, so exactly one required key is missing at a time.
        auto j = toJson(sample());
        j.erase(key);
        EXPECT_THROW(batterySnapshotFromJson(j), DecodingError) << key;
    }
}

TEST(BatterySnapshot, EqualityComparesEveryField) {
    auto a = sample();
    auto b = sample();
    EXPECT_EQ(a, b);
    // Changes a value inside the optional adapter, so equality has to compare its contents and not
    // just whether one is present.
    b.adapter->firmware = "1.3";
    EXPECT_NE(a, b);
    // Undoes the firmware change, leaving the lid as the only difference.
    b = a;
    b.lidClosed = true;
    EXPECT_NE(a, b);
}

struct FlowCase {
    const char* name;
    bool plugged;
    double voltage, amperage;
    // A case that leaves out the system or adapter figure describes a snapshot in which it is
    // unknown.
    std::optional<double> system = std::nullopt;
    std::optional<double> adapter = std::nullopt;
    PowerFlow expected;  // adapter in, system load, into the battery (W)
};

TEST(PowerFlow, DerivedFromSnapshot) {
    // Battery power is voltage times current, negative while draining. Plugged in with 30 W from
    // the adapter and 10 V at 1 A into the battery, the system takes the remaining 20 W. Running
    // on battery, a known system figure replaces the product: 12 V at -1 A would be -12 W, but 9.5
    // W of load gives -9.5. An adapter at 0.2 W counts as switched off and follows the same rule.
    // When all three figures are known and the adapter delivers, they stand as measured, even if
    // 18 + 3 is not 20.
    const FlowCase cases[] = {
        {.name = "unplugged uses system figure",
         .plugged = false,
         .voltage = 12.0,
         .amperage = -1.0,
         .system = 9.5,
         .expected = {0, 9.5, -9.5}},
        {.name = "plugged, adapter known, no system",
         .plugged = true,
         .voltage = 10.0,
         .amperage = 1.0,
         .adapter = 30.0,
         .expected = {30, 20, 10}},
        {.name = "adapter switched off",
         .plugged = true,
         .voltage = 8.0,
         .amperage = -1.0,
         .system = 7.0,
         .adapter = 0.2,
         .expected = {0.2, 7, -7}},
        {.name = "plugged, only battery known",
         .plugged = true,
         .voltage = 5.0,
         .amperage = 1.0,
         .expected = {5, 0, 5}},
        {.name = "unplugged, nothing known",
         .plugged = false,
         .voltage = 10.0,
         .amperage = -0.5,
         .expected = {0, 5, -5}},
        {.name = "unplugged ignores adapter figure",
         .plugged = false,
         .voltage = 10.0,
         .amperage = -1.0,
         .adapter = 60.0,
         .expected = {0, 10, -10}},
        {.name = "plugged, adapter powering, battery drains a little",
         .plugged = true,
         .voltage = 10.0,
         .amperage = -0.3,
         .system = 20.0,
         .adapter = 18.0,
         .expected = {18, 20, -3}},
    };
    for (const auto& c : cases) {
        BatterySnapshot s;
        s.isPluggedIn = c.plugged;
        s.voltageV = c.voltage;
        s.amperageA = c.amperage;
        s.systemPowerW = c.system;
        s.adapterPowerW = c.adapter;
        PowerFlow f(s);
        // Compared with a small tolerance, because products such as 10 times -0.3 may be rounded.
        EXPECT_DOUBLE_EQ(f.adapterInW, c.expected.adapterInW) << c.name;
        EXPECT_DOUBLE_EQ(f.systemLoadW, c.expected.systemLoadW) << c.name;
        EXPECT_DOUBLE_EQ(f.batteryW, c.expected.batteryW) << c.name;
        // Nothing set in these snapshots supplies a display figure, so it must stay unknown and
        // not become 0.
        EXPECT_EQ(f.displayW, std::nullopt) << c.name;
    }
}

// The one rule behind the stored samples' health and the views' hardware figure.
TEST(CapacityHealthPercent, FullChargeOverDesignCapacity) {
    struct Case {
        std::int64_t maxCapacity;
        std::int64_t designCapacity;
        double percent;
    };
    // 4600 of 5000 is 92, and 5100 of 5000 stays 102: this rule has no cap at 100. A design
    // capacity of zero or below gives 0 instead of a division.
    const Case cases[] = {
        {4600, 5000, 92},
        {5100, 5000, 102},
        {0, 5000, 0},
        // An unknown design capacity: nothing to measure against.
        {4500, 0, 0},
        {4500, -10, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(capacityHealthPercent(c.maxCapacity, c.designCapacity), c.percent)
            << c.maxCapacity << " of " << c.designCapacity;
    }
}

TEST(BatteryCondition, Normalisation) {
    // Surrounding white space is trimmed before the text is matched. Several wordings fold into
    // Normal or Service Recommended, while text that is not recognised keeps its words and gets a
    // capital first letter. Blank text gives no condition at all, not an empty one.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {" Normal\n", "Normal"},
        {"Good", "Normal"},
        {"Check Battery", "Service Recommended"},
        {"Service Recommended", "Service Recommended"},
        {"PermanentBatteryFailure", "Service Recommended"},
        {"FAIR", "Service Recommended"},
        {"CheckBatterySoon", "Check Battery Soon"},
        {"weird thing", "Weird thing"},
        {"", std::nullopt},
        {" \t\n ", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(BatteryCondition::normalized(in), out) << in;
    EXPECT_TRUE(BatteryCondition::isNormal("Normal"));
    // The comparison is case-sensitive, so raw text has to go through normalized first.
    EXPECT_FALSE(BatteryCondition::isNormal("normal"));
}

TEST(Uuid, UpperCaseTextRoundTrip) {
    auto u = Uuid::random();
    auto text = u.string();
    EXPECT_EQ(text.size(), 36u);
    // Index 14 follows eight digits, a dash, four digits and a dash; it holds the version digit, 4
    // for a random UUID.
    EXPECT_EQ(text[14], '4');
    for (char c : text) EXPECT_FALSE(c >= 'a' && c <= 'z') << text;
    EXPECT_EQ(Uuid::parse(text), u);
    auto lower = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // In turn: empty, no dashes, a letter that is no hex digit, one character too many, a dash one
    // place early, and a plus sign in place of a dash. The last two have the right length, so
    // checking the length alone is not enough.
    for (const char* bad :
         {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
          "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0", "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",
          "E621E1F8-C36C-495A-93FC+0C247A3E6E5F"}) {
        EXPECT_EQ(Uuid::parse(bad), std::nullopt) << bad;
    }
    EXPECT_NE(Uuid::random(), Uuid::random());
}

}  // namespace
}  // namespace tw::core
