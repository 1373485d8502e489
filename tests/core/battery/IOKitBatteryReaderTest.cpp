/*
 * Feeds a battery reader from fakes and checks the snapshot it builds: which of the SMC, the
 * registry, the power sources and the system_profiler tool supplies a figure, and what happens
 * when one is missing or implausible. Fixture owns the fakes and lends them to the reader, along
 * with a clock the test sets and a queue that stands in for background work. With the reader's
 * second argument true, a read may queue a run of the tool. The cache tests then call
 * runBackground() to finish it, and the result appears in a later read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <set>

#include "core/battery/IOKitBatteryReader.hpp"
#include "macsim/smc/SMCValueCoding.hpp"
#include "platform/iokit/PowerSources.hpp"
#include "platform/iokit/Registry.hpp"
#include "platform/process/Process.hpp"
#include "platform/testing/FakePowerSources.hpp"
#include "platform/testing/FakeProcessRunner.hpp"
#include "platform/testing/FakeRegistry.hpp"
#include "smc/SMCError.hpp"

namespace tw::core {
namespace {

using platform::iokit::Dictionary;
using smc::MacChip;

// An SMC with hand-set values; keys can be made to fail on read.
class FakeSMC : public smc::SMCReading {
  public:
    // Encodes the value into bytes of the given type and size, so the reader's own decoding is
    // exercised too. The value is in the key's raw unit: 1520 in B0AC stands for 1.52 A.
    void setNumber(std::string key, std::string type, std::size_t size, double value) {
        values_[key] = smc::SMCValue{
            key, type, macsim::encodeSMCNumber(type, size, value, smc::SMCByteOrder::little),
            smc::SMCByteOrder::little};
    }
    void setBytes(std::string key, std::vector<std::uint8_t> bytes) {
        // The type code is four characters long, so the trailing space belongs to it.
        values_[key] = smc::SMCValue{key, "ui8 ", std::move(bytes), smc::SMCByteOrder::little};
    }
    // Leaves a stored value in place, so hasKey still says yes while read throws. That imitates a
    // key which exists but cannot be read.
    void fail(std::string key) { failing_.insert(std::move(key)); }

    bool hasKey(std::string_view key) const override {
        auto it = values_.find(std::string(key));
        // A key with no bytes counts as absent. Keys marked as failing are not looked at here, and
        // the call does not add to reads.
        return it != values_.end() && !it->second.bytes.empty();
    }
    smc::SMCValue read(std::string_view key) const override {
        // Counted before anything can throw, so failed reads are included in the total.
        ++reads;
        // Tested before the lookup, so a failing key throws callFailed even if it has a value, and
        // never keyNotFound.
        if (failing_.count(std::string(key)))
            throw smc::SMCError::callFailed(std::string(key), -536870212);
        auto it = values_.find(std::string(key));
        if (it == values_.end()) throw smc::SMCError::keyNotFound(std::string(key));
        return it->second;
    }
    mutable int reads = 0;

  private:
    std::map<std::string, smc::SMCValue> values_;
    std::set<std::string> failing_;
};

// The tool's answers, scripted per test.
struct ToolScript {
    // By default the tool has started, ended with status 0 and printed nothing, which gives no
    // report. Tests replace the output, the status or the whole result.
    platform::process::Result result{true, "", 0, true, false, ""};
    int runs = 0;
};

// The reader gets raw pointers to these members and callbacks that capture this, so a Fixture must
// be declared before its reader, outlive it and stay at the same address.
struct Fixture {
    platform::iokit::FakeRegistry registry;
    platform::iokit::FakePowerSources powerSources;
    ToolScript tool;
    platform::process::FakeProcessRunner runner{[this](const platform::process::Request& request) {
        // Each run is counted and its command line and time limit are checked, so a changed
        // command fails every test that runs the tool.
        ++tool.runs;
        EXPECT_EQ(request.executable, "/usr/sbin/system_profiler");
        EXPECT_EQ(request.arguments, (std::vector<std::string>{"SPPowerDataType", "-json"}));
        EXPECT_EQ(request.timeout, std::chrono::seconds(15));
        return tool.result;
    }};
    Date now = dateFromUnixSeconds(1'800'000'000);
    // Work waits here until runBackground(), which lets a test look at the reader while a report
    // is still outstanding.
    std::deque<std::function<void()>> background;
    // Not part of services(): a test passes it to the constructor itself, or passes nullptr for a
    // reader without an SMC.
    std::shared_ptr<FakeSMC> smc = std::make_shared<FakeSMC>();

    BatteryReaderServices services(MacChip chip) {
        BatteryReaderServices s;
        s.registry = &registry;
        s.powerSources = &powerSources;
        s.processes = &runner;
        // Reads the member at each call, so moving now also moves the time for a reader that
        // already exists.
        s.now = [this] { return now; };
        s.runInBackground = [this](std::function<void()> work) {
            background.push_back(std::move(work));
        };
        s.chip = chip;
        return s;
    }
    void runBackground() {
        while (!background.empty()) {
            // Taken off the queue before it runs, so work that queues more work does not disturb
            // the loop and the new entry is run as well.
            auto work = std::move(background.front());
            background.pop_front();
            work();
        }
    }
    void setBattery(Dictionary properties) {
        registry.set("AppleSmartBattery", std::move(properties));
    }
};

// Wraps health entries the way the tool nests them: an array under SPPowerDataType, whose
// dictionary holds them under sppower_battery_health_info.
Dictionary reportWith(Dictionary health) {
    return Dictionary{
        {"SPPowerDataType",
         Dictionary::array({Dictionary{{"_name", "spbattery_information"},
                                       {"sppower_battery_health_info", std::move(health)}}})}};
}

// --- capacities and levels ---

struct CapacityCase {
    std::string name;
    MacChip chip;
    Dictionary battery;
    int percent;
    double rawPercent;
    int currentCapacity;
    int maxCapacity;
    int nominalCapacity;
    // A case without this line expects no health figure, and the test checks that as well.
    std::optional<int> macOSHealthPercent = std::nullopt;
};
// Without this overload GoogleTest would print the raw bytes of the parameter in its messages.
void PrintTo(const CapacityCase& c, std::ostream* os) {
    *os << c.name;
}

class CapacityRules : public ::testing::TestWithParam<CapacityCase> {};

// With no SMC and no report, the figures come from the registry alone. A maximum of zero cannot be
// divided by, so the current 42 is taken as the percentage. Keys missing at the top level are
// looked up in BatteryData: 50 of the nested 200 gives 25. A nominal capacity that is missing
// takes the value of the maximum, and a Boolean is not read as a number, so true gives 0 and not
// 1.
TEST_P(CapacityRules, FollowTheChipAndTheRawFigures) {
    const auto& c = GetParam();
    Fixture f;
    f.setBattery(c.battery);
    IOKitBatteryReader reader(nullptr, false, f.services(c.chip));
    auto s = reader.read();
    EXPECT_EQ(s.percent, c.percent);
    EXPECT_DOUBLE_EQ(s.rawPercent, c.rawPercent);
    EXPECT_EQ(s.currentCapacity, c.currentCapacity);
    EXPECT_EQ(s.maxCapacity, c.maxCapacity);
    EXPECT_EQ(s.nominalCapacity, c.nominalCapacity);
    EXPECT_EQ(s.macOSHealthPercent, c.macOSHealthPercent);
}

// Percent is CurrentCapacity over MaxCapacity, rounded: 2 of 3 gives 67. With the raw pair
// present, rawPercent comes from it, 3000 of 4000 being 75; otherwise it repeats percent. On Apple
// silicon the plain pair is a percentage scale, so without raw figures the capacities are 0. On
// Intel the pair is real charge and also gives the health: 5000 of a design 5500 rounds to 91,
// while 6000 of 5000 is held at 100.
INSTANTIATE_TEST_SUITE_P(
    Reader, CapacityRules,
    ::testing::Values(
        CapacityCase{.name = "AppleSiliconRawFigures",
                     .chip = MacChip::appleSilicon,
                     .battery = {{"CurrentCapacity", 80},
                                 {"MaxCapacity", 100},
                                 {"AppleRawCurrentCapacity", 3000},
                                 {"AppleRawMaxCapacity", 4000}},
                     .percent = 80,
                     .rawPercent = 75.0,
                     .currentCapacity = 3000,
                     .maxCapacity = 4000,
                     .nominalCapacity = 4000},
        CapacityCase{
            .name = "IntelWithoutRawFigures",
            .chip = MacChip::intel,
            .battery = {{"CurrentCapacity", 4000}, {"MaxCapacity", 5000}, {"DesignCapacity", 5500}},
            .percent = 80,
            .rawPercent = 80.0,
            .currentCapacity = 4000,
            .maxCapacity = 5000,
            .nominalCapacity = 5000,
            .macOSHealthPercent = 91},
        CapacityCase{
            .name = "AppleSiliconWithoutRawFiguresHasNoCapacity",
            .chip = MacChip::appleSilicon,
            .battery = {{"CurrentCapacity", 80}, {"MaxCapacity", 100}, {"DesignCapacity", 5500}},
            .percent = 80,
            .rawPercent = 80.0,
            .currentCapacity = 0,
            .maxCapacity = 0,
            .nominalCapacity = 0},
        CapacityCase{.name = "HalvesRoundAwayFromZero",
                     .chip = MacChip::appleSilicon,
                     .battery = {{"CurrentCapacity", 2}, {"MaxCapacity", 3}},
                     .percent = 67,
                     .rawPercent = 67.0,
                     .currentCapacity = 0,
                     .maxCapacity = 0,
                     .nominalCapacity = 0},
        CapacityCase{.name = "ZeroMaximumGivesTheCurrentCapacity",
                     .chip = MacChip::appleSilicon,
                     .battery = {{"CurrentCapacity", 42}, {"MaxCapacity", 0}},
                     .percent = 42,
                     .rawPercent = 42.0,
                     .currentCapacity = 0,
                     .maxCapacity = 0,
                     .nominalCapacity = 0},
        CapacityCase{.name = "MissingKeysDefault",
                     .chip = MacChip::appleSilicon,
                     .battery = Dictionary::object(),
                     .percent = 0,
                     .rawPercent = 0.0,
                     .currentCapacity = 0,
                     .maxCapacity = 0,
                     .nominalCapacity = 0},
        CapacityCase{
            .name = "NominalAndBatteryDataFallback",
            .chip = MacChip::appleSilicon,
            .battery = {{"CurrentCapacity", 50},
                        {"BatteryData", {{"MaxCapacity", 200}, {"NominalChargeCapacity", 4100}}}},
            .percent = 25,
            .rawPercent = 25.0,
            .currentCapacity = 0,
            .maxCapacity = 0,
            .nominalCapacity = 4100},
        CapacityCase{
            .name = "IntelHealthNeverAbove100",
            .chip = MacChip::intel,
            .battery = {{"CurrentCapacity", 3000}, {"MaxCapacity", 6000}, {"DesignCapacity", 5000}},
            .percent = 50,
            .rawPercent = 50.0,
            .currentCapacity = 3000,
            .maxCapacity = 6000,
            .nominalCapacity = 6000,
            .macOSHealthPercent = 100},
        CapacityCase{.name = "BooleansAreNoNumbers",
                     .chip = MacChip::intel,
                     .battery = {{"CurrentCapacity", true}, {"MaxCapacity", 200}},
                     .percent = 0,
                     .rawPercent = 0.0,
                     .currentCapacity = 0,
                     .maxCapacity = 200,
                     .nominalCapacity = 200}),
    [](const auto& info) { return info.param.name; });

// --- SMC readings and their registry fallbacks ---

TEST(ReaderSMCFallbacks, ImplausibleReadingsGiveWayToTheRegistry) {
    struct Case {
        std::string what;
        std::function<void(FakeSMC&)> smc;
        Dictionary battery;
        double amperageA, voltageV, temperatureC;
    };
    // Current and voltage are in thousandths, VirtualTemperature in hundredths of a degree. Every
    // figure differs from its alternative, so the result shows which entry was used: -1.5 A can
    // only be InstantAmperage, -1.4 A only Amperage.
    const Dictionary registry = {{"InstantAmperage", -1500},
                                 {"Amperage", -1400},
                                 {"Voltage", 12100},
                                 {"VirtualTemperature", 3050},
                                 {"Temperature", 3000}};
    // Each quantity falls back by itself. 4999 mV lies just under the accepted range and 20000 mV
    // is its inclusive upper end; a temperature of 0 is taken as no reading, while 100 still
    // counts. Where a case sets no SMC key for a quantity, the registry supplies it. With no
    // source at all, current and voltage become 0, but temperature becomes NaN, because 0 degrees
    // would look like a real reading.
    std::vector<Case> cases = {
        {"sane SMC values win",
         [](FakeSMC& s) {
             s.setNumber("B0AC", "si16", 2, 1520);
             s.setNumber("B0AV", "ui16", 2, 12650);
             s.setNumber("TB0T", "flt ", 4, 31.5);
         },
         registry, 1.52, 12.65, 31.5},
        {"out-of-range SMC values fall back",
         [](FakeSMC& s) {
             s.setNumber("B0AC", "si32", 4, 25000);
             s.setNumber("B0AV", "ui16", 2, 4999);
             s.setNumber("TB0T", "flt ", 4, 0);
         },
         registry, -1.5, 12.1, 30.5},
        {"voltage range ends are inclusive",
         [](FakeSMC& s) {
             s.setNumber("B0AV", "ui16", 2, 20000);
             s.setNumber("TB0T", "flt ", 4, 100);
         },
         registry, -1.5, 20.0, 100.0},
        {"failing reads fall back",
         [](FakeSMC& s) {
             s.setNumber("B0AC", "si16", 2, 1520);
             s.fail("B0AC");
         },
         registry, -1.5, 12.1, 30.5},
        {"Amperage when there is no instant amperage",
         [](FakeSMC&) {},
         {{"Amperage", -1400}, {"Voltage", 12100}, {"Temperature", 3000}},
         -1.4,
         12.1,
         26.85},
        {"nothing at all", [](FakeSMC&) {}, Dictionary::object(), 0.0, 0.0, NAN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.smc(*f.smc);
        f.setBattery(c.battery);
        IOKitBatteryReader reader(f.smc, false, f.services(MacChip::appleSilicon));
        auto s = reader.read();
        EXPECT_NEAR(s.amperageA, c.amperageA, 1e-9);
        EXPECT_NEAR(s.voltageV, c.voltageV, 1e-9);
        // A comparison with NaN is false even against NaN, so EXPECT_NEAR could not pass here.
        if (std::isnan(c.temperatureC)) {
            EXPECT_TRUE(std::isnan(s.temperatureC));
        } else {
            EXPECT_NEAR(s.temperatureC, c.temperatureC, 1e-9);
        }
    }
}

TEST(ReaderSMCFallbacks, RegistryTemperatureFollowsTheChip) {
    struct Case {
        MacChip chip;
        Dictionary battery;
        double celsius;
    };
    // The same 3000 means different things by chip. Apple silicon holds tenths of a kelvin, 300.0
    // - 273.15 = 26.85, while Intel holds hundredths of a degree, 30.0. VirtualTemperature is
    // preferred on Apple silicon, but 50 would be half a degree, which is implausible and gives
    // way to Temperature.
    for (const auto& c : std::vector<Case>{
             {MacChip::appleSilicon, {{"VirtualTemperature", 3050}, {"Temperature", 3000}}, 30.5},
             {MacChip::appleSilicon, {{"VirtualTemperature", 50}, {"Temperature", 3000}}, 26.85},
             {MacChip::appleSilicon, {{"Temperature", 3000}}, 26.85},
             {MacChip::intel, {{"Temperature", 3000}}, 30.0},
         }) {
        Fixture f;
        f.setBattery(c.battery);
        IOKitBatteryReader reader(nullptr, false, f.services(c.chip));
        EXPECT_NEAR(reader.read().temperatureC, c.celsius, 1e-9) << c.battery.dump();
    }
}

// --- plug state, adapter, times ---

TEST(ReaderPower, AdapterVoltageMeansPluggedInAndTheAdapterIsRead) {
    Fixture f;
    // The 5 V at the connector outweigh ExternalConnected, which says false below. Times the 2 A
    // of ID0R they make the adapter power of 10 W.
    f.smc->setNumber("VD0R", "flt ", 4, 5.0);
    f.smc->setNumber("ID0R", "flt ", 4, 2.0);
    f.smc->setNumber("PSTR", "flt ", 4, 7.25);
    f.setBattery({{"ExternalConnected", false},
                  {"AvgTimeToEmpty", 300},
                  {"AvgTimeToFull", 65535},
                  {"AdapterDetails",
                   {{"Watts", 96},
                    {"AdapterVoltage", 20000},
                    {"Current", 4800},
                    {"Name", "96W"},
                    {"Manufacturer", "Maker"},
                    {"SerialString", "S1"},
                    {"FwVersion", 7}}}});
    IOKitBatteryReader reader(f.smc, false, f.services(MacChip::appleSilicon));
    auto s = reader.read();
    EXPECT_TRUE(s.isPluggedIn);
    ASSERT_TRUE(s.adapter);
    // Millivolts and milliamperes become 20.0 V and 4.8 A. The firmware version is a number where
    // a string is expected, so it is left out without spoiling the rest of the adapter.
    EXPECT_EQ(*s.adapter, (AdapterInfo{96, 20.0, 4.8, "96W", "Maker", "S1", std::nullopt}));
    EXPECT_EQ(s.adapterPowerW, 10.0);
    EXPECT_EQ(s.systemPowerW, 7.25);
    EXPECT_EQ(s.timeToEmptyMinutes, std::nullopt)
        << "plugged in: no time to empty whatever the registry says";
    // 65535 in the registry means there is no estimate yet, so it must not appear as minutes.
    EXPECT_EQ(s.timeToFullMinutes, std::nullopt);
    // Reads made while the reader is constructed count too. The limit keeps one snapshot from
    // asking the SMC for the same keys over and over.
    EXPECT_LE(f.smc->reads, 7);
}

// With the cable in but the adapter switched off the battery powers the Mac, and its gauge's time
// to empty is read as on battery; while the adapter delivers, it is not, even when the battery
// helps a load that outruns the adapter.
TEST(ReaderPower, TimeToEmptyIsReadWhileTheBatteryPowersTheMacAtTheCable) {
    struct Case {
        std::string name;
        double adapterAmps;
        int batterymA;
        std::optional<int> toEmpty;
    };
    // At 20 V, 0.01 A is 0.2 W and counts as switched off, whereas 0.6 A is 12 W and counts as
    // delivering. The third case drains the battery at 400 mA and still gets no time, so the sign
    // of the battery current does not decide it.
    for (const auto& c : std::vector<Case>{
             {"adapter switched off", 0.01, -1500, 95},
             {"adapter on, battery idle", 0.6, 0, std::nullopt},
             {"adapter on, battery helping", 2.0, -400, std::nullopt},
         }) {
        Fixture f;
        f.smc->setNumber("VD0R", "flt ", 4, 20.0);
        f.smc->setNumber("ID0R", "flt ", 4, c.adapterAmps);
        f.setBattery({{"ExternalConnected", false},
                      {"InstantAmperage", c.batterymA},
                      {"AvgTimeToEmpty", 95},
                      {"TimeRemaining", 90}});
        IOKitBatteryReader reader(f.smc, false, f.services(MacChip::appleSilicon));
        auto s = reader.read();
        // The registry says not connected in all three cases, so this rests on the connector
        // voltage alone, even with almost no current flowing.
        EXPECT_TRUE(s.isPluggedIn) << c.name;
        EXPECT_EQ(s.timeToEmptyMinutes, c.toEmpty) << c.name;
    }
}

TEST(ReaderPower, UnpluggedReadsTimesAndNoAdapter) {
    struct Case {
        Dictionary times;
        std::optional<int> toEmpty, toFull;
    };
    // AvgTimeToEmpty is tried first and TimeRemaining only when it is unusable: 65535 gives way to
    // 200. Zero and negative minutes are unusable as well, so the third case has no time at all. A
    // time to full is reported even though the Mac is unplugged.
    for (const auto& c : std::vector<Case>{
             {{{"AvgTimeToEmpty", 300}, {"TimeRemaining", 200}}, 300, std::nullopt},
             {{{"AvgTimeToEmpty", 65535}, {"TimeRemaining", 200}}, 200, std::nullopt},
             {{{"AvgTimeToEmpty", 0}, {"TimeRemaining", -5}}, std::nullopt, std::nullopt},
             {{{"AvgTimeToFull", 45}}, std::nullopt, 45},
         }) {
        Fixture f;
        // Just under the 4.5 V from which the connector counts as powered.
        f.smc->setNumber("VD0R", "flt ", 4, 4.4);
        Dictionary battery = c.times;
        battery["ExternalConnected"] = false;
        // Details may still be in the registry after unplugging; the snapshot must not report an
        // adapter because of them.
        battery["AdapterDetails"] = {{"Watts", 96}};
        f.setBattery(battery);
        IOKitBatteryReader reader(f.smc, false, f.services(MacChip::appleSilicon));
        auto s = reader.read();
        EXPECT_FALSE(s.isPluggedIn);
        EXPECT_FALSE(s.adapter);
        EXPECT_FALSE(s.adapterPowerW);
        EXPECT_EQ(s.timeToEmptyMinutes, c.toEmpty) << c.times.dump();
        EXPECT_EQ(s.timeToFullMinutes, c.toFull) << c.times.dump();
    }
}

TEST(ReaderPower, FlagsLidAndStrings) {
    Fixture f;
    // A number may serve as a flag, so 1 means connected, but the string in IsCharging may not. A
    // value of the wrong type is handled as missing: the numeric serial gives none, and the
    // wattage in words gives 0 while the adapter keeps its name.
    f.setBattery({{"ExternalConnected", 1},
                  {"IsCharging", "yes"},
                  {"FullyCharged", true},
                  {"Serial", 12},
                  {"CycleCount", 5},
                  {"BatteryData", {{"CycleCount", 9}, {"DesignCycleCount9C", 1000}}},
                  {"AdapterDetails", {{"Watts", "lots"}, {"Name", "Brick"}}}});
    f.registry.set("IOPMrootDomain", {{"AppleClamshellState", true}});
    IOKitBatteryReader reader(nullptr, false, f.services(MacChip::appleSilicon));
    auto s = reader.read();
    EXPECT_TRUE(s.isPluggedIn);
    EXPECT_FALSE(s.isCharging) << "a string is no flag";
    EXPECT_TRUE(s.isFullyCharged);
    EXPECT_FALSE(s.serial);
    EXPECT_EQ(s.cycleCount, 5) << "the top level wins over BatteryData";
    // Comes from BatteryData, as the top level has no such key.
    EXPECT_EQ(s.designCycleCount, 1000);
    EXPECT_TRUE(s.lidClosed);
    ASSERT_TRUE(s.adapter);
    EXPECT_EQ(s.adapter->watts, 0);
    EXPECT_EQ(s.adapter->name, "Brick");

    // The lid is stricter than ExternalConnected, for which 1 was enough. The same reader is used
    // again, so the lid state has to be read afresh each time and not remembered.
    f.registry.set("IOPMrootDomain", {{"AppleClamshellState", 1}});
    EXPECT_FALSE(reader.read().lidClosed) << "only a Boolean closes the lid";
    f.registry.remove("IOPMrootDomain");
    EXPECT_FALSE(reader.read().lidClosed);
}

TEST(ReaderPower, NoBatteryIsAnErrorNamedAfterItsCase) {
    Fixture f;
    // Background reports are switched on here, so the empty queue at the end shows that the
    // battery check comes before any work is queued.
    IOKitBatteryReader reader(nullptr, true, f.services(MacChip::appleSilicon));
    try {
        reader.read();
        FAIL() << "no battery must throw";
    } catch (const BatteryReadError& e) {
        EXPECT_EQ(e.kind(), BatteryReadError::Kind::noBattery);
        EXPECT_STREQ(e.what(), "noBattery");
    }
    EXPECT_TRUE(f.background.empty()) << "nothing is started without a battery";
}

TEST(ReaderPower, HelperReaderUsesTheRegistryOnly) {
    Fixture f;
    // InstantAmperage 800 gives 0.8 A, Voltage 12500 gives 12.5 V and VirtualTemperature 2900
    // gives 29.0 degrees, none of which needs an SMC.
    f.setBattery({{"ExternalConnected", true},
                  {"InstantAmperage", 800},
                  {"Voltage", 12500},
                  {"VirtualTemperature", 2900},
                  {"CurrentCapacity", 70},
                  {"MaxCapacity", 100}});
    // A health text is on offer, yet the condition must stay empty: with the second argument
    // false, read() does not consult the power sources for it.
    f.powerSources.setDescriptions(
        std::vector<Dictionary>{{{"Type", "InternalBattery"}, {"BatteryHealth", "Good"}}});
    IOKitBatteryReader reader(nullptr, false, f.services(MacChip::appleSilicon));
    auto s = reader.read();
    EXPECT_EQ(s.percent, 70);
    EXPECT_DOUBLE_EQ(s.amperageA, 0.8);
    EXPECT_DOUBLE_EQ(s.voltageV, 12.5);
    EXPECT_DOUBLE_EQ(s.temperatureC, 29.0);
    EXPECT_FALSE(s.condition);
    EXPECT_FALSE(s.systemPowerW);
    EXPECT_FALSE(s.adapterPowerW);
    // Without an SMC there is no answer at all, which differs from an answer that says unplugged.
    EXPECT_FALSE(reader.connectorCheck());
    EXPECT_TRUE(f.background.empty());
    EXPECT_EQ(f.tool.runs, 0);
}

// --- the system report ---

TEST(SystemReportParse, ReadsConditionAndMaximumCapacity) {
    struct Case {
        std::string output;
        std::optional<SystemInformationBattery> expected;
    };
    auto json = [](Dictionary health) { return reportWith(std::move(health)).dump(); };
    // The condition is normalised on the way in, so CheckBattery becomes Service Recommended. The
    // maximum may be text or a number: 91.7 is cut to 91, not rounded, "9 9 %" yields 99, and 1000
    // is refused as too large. One usable value is enough for a report; with neither there is
    // none. SPPowerDataType has to sit in a top-level dictionary and hold an array, and text that
    // is not JSON gives no report instead of an exception.
    std::vector<Case> cases = {
        {json({{"sppower_battery_health", "Normal"},
               {"sppower_battery_health_maximum_capacity", "87%"}}),
         SystemInformationBattery{"Normal", 87}},
        {json({{"sppower_battery_health", "CheckBattery"},
               {"sppower_battery_health_maximum_capacity", 91.7}}),
         SystemInformationBattery{"Service Recommended", 91}},
        {json({{"sppower_battery_health_maximum_capacity", "1000%"}}), std::nullopt},
        {json({{"sppower_battery_health", "  "},
               {"sppower_battery_health_maximum_capacity", "9 9 %"}}),
         SystemInformationBattery{std::nullopt, 99}},
        {json({{"sppower_battery_health", 5}}), std::nullopt},
        {json({{"sppower_battery_cycle_count", 5}}), std::nullopt},
        {R"({"SPPowerDataType": {"sppower_battery_health": "Good"}})", std::nullopt},
        {R"([{"sppower_battery_health": "Good"}])", std::nullopt},
        {"Power:\n  not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IOKitBatteryReader::parseSystemProfiler(c.output), c.expected) << c.output;
    }
}

TEST(SystemReportParse, DeepSearchTakesADictionarysOwnEntryBeforeItsChildren) {
    // The nested Poor comes first in key order, so a plain walk in depth would find it before
    // Good. The dictionary's own entry has to win, and the first array element has to win over the
    // Fair in the second. Both wrong answers would show as Service Recommended.
    Dictionary report = {
        {"SPPowerDataType",
         Dictionary::array({Dictionary{{"inner", {{"sppower_battery_health", "Poor"}}},
                                       {"sppower_battery_health", "Good"}},
                            Dictionary{{"sppower_battery_health", "Fair"}}})}};
    EXPECT_EQ(IOKitBatteryReader::parseSystemProfiler(report.dump())->condition, "Normal");
}

TEST(SystemReport, FallsBackToThePowerSourcesHealth) {
    struct Case {
        std::string what;
        platform::process::Result tool;
        // None means the power sources give no list at all, which is different from a list whose
        // battery has no health entry.
        std::optional<std::vector<Dictionary>> sources;
        std::optional<SystemInformationBattery> expected;
    };
    auto ran = [](std::string output, int status = 0) {
        return platform::process::Result{true, "", status, true, false, std::move(output)};
    };
    const std::string onlyMaximum =
        reportWith({{"sppower_battery_health_maximum_capacity", "90%"}}).dump();
    const std::string full = reportWith({{"sppower_battery_health", "Normal"},
                                         {"sppower_battery_health_maximum_capacity", "90%"}})
                                 .dump();
    // The UPS comes first and reports Poor, so taking the first entry without looking at its type
    // would give the wrong condition.
    const std::vector<Dictionary> good = {{{"Type", "UPS"}, {"BatteryHealth", "Poor"}},
                                          {{"Type", "InternalBattery"}, {"BatteryHealth", "Good"}}};
    // The two parts are merged: the condition comes from the tool if it has one and else from the
    // internal battery, while the maximum comes from the tool alone. A run that failed or timed
    // out contributes nothing, even though both cases carry a complete report as output. That is
    // why the failed case ends with Normal but without the 90.
    std::vector<Case> cases = {
        {"the tool's condition wins", ran(full), good, SystemInformationBattery{"Normal", 90}},
        {"health from the power source, maximum from the tool", ran(onlyMaximum),
         std::vector<Dictionary>{{{"Type", "InternalBattery"}, {"BatteryHealth", "Check Battery"}}},
         SystemInformationBattery{"Service Recommended", 90}},
        {"a failed tool still asks the power sources", ran(full, 1), good,
         SystemInformationBattery{"Normal", std::nullopt}},
        {"a tool that timed out gives nothing",
         platform::process::Result{true, "", 15, false, true, full}, std::nullopt, std::nullopt},
        {"a tool that did not start",
         platform::process::Result{false, "No such file", -1, false, false, ""}, good,
         SystemInformationBattery{"Normal", std::nullopt}},
        {"only the maximum", ran(onlyMaximum), std::nullopt,
         SystemInformationBattery{std::nullopt, 90}},
        {"power source without health", ran("garbage"),
         std::vector<Dictionary>{{{"Type", "InternalBattery"}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.tool.result = c.tool;
        f.powerSources.setDescriptions(c.sources);
        EXPECT_EQ(IOKitBatteryReader::systemReport(f.runner, f.powerSources), c.expected);
    }
}

TEST(SystemReport, BatteryHealthEntryIsTheWholeFirstDictionaryHoldingIt) {
    Fixture f;
    Dictionary first = {{"_name", "sppower_information"}};
    Dictionary second = {{"_name", "spbattery_information"},
                         {"sppower_battery_health_info", {{"sppower_battery_health", "Normal"}}}};
    f.tool.result.output =
        Dictionary{{"SPPowerDataType", Dictionary::array({first, second})}}.dump();
    // The dictionary without a health entry is passed over, and the match is returned whole,
    // including its name, not just the nested health part.
    EXPECT_EQ(IOKitBatteryReader::systemProfilerBatteryHealth(f.runner), second);

    // The valid dictionary comes first, but a single element that is no dictionary makes the whole
    // array unusable.
    f.tool.result.output = Dictionary{{"SPPowerDataType", Dictionary::array({second, 5})}}.dump();
    EXPECT_EQ(IOKitBatteryReader::systemProfilerBatteryHealth(f.runner), std::nullopt);
    f.tool.result.terminationStatus = 2;
    // The array is well formed again, so the exit status of 2 is the only reason left for having
    // no result.
    f.tool.result.output = Dictionary{{"SPPowerDataType", Dictionary::array({second})}}.dump();
    EXPECT_EQ(IOKitBatteryReader::systemProfilerBatteryHealth(f.runner), std::nullopt);
}

// --- the cache and its timing ---

class ReaderCache : public ::testing::Test {
  protected:
    // A battery must be present, because read() throws without one before it gets as far as the
    // report.
    void SetUp() override { f.setBattery({{"CurrentCapacity", 50}, {"MaxCapacity", 100}}); }
    // Time stands still unless a test calls this, so due times can be compared exactly.
    void advance(double seconds) { f.now = addSeconds(f.now, seconds); }
    Fixture f;
};

TEST_F(ReaderCache, FirstSnapshotHasNoReportAndStartsOneBackgroundRead) {
    f.tool.result.output = reportWith({{"sppower_battery_health", "Normal"},
                                       {"sppower_battery_health_maximum_capacity", "93%"}})
                               .dump();
    IOKitBatteryReader reader(nullptr, true, f.services(MacChip::appleSilicon));
    // The read returns at once without waiting for the tool, so the first snapshot has no
    // condition yet.
    EXPECT_FALSE(reader.read().condition);
    EXPECT_EQ(f.background.size(), 1u);
    EXPECT_TRUE(reader.systemInformationReading());
    reader.read();
    EXPECT_EQ(f.background.size(), 1u) << "at most one background read at a time";

    advance(2);  // the tool takes a while
    f.runBackground();
    // The hour counts from the moment the report arrives, not from when it was started: now
    // already includes the two seconds above.
    EXPECT_EQ(reader.systemInformationDueAt(), addSeconds(f.now, 3600));
    auto s = reader.read();
    EXPECT_EQ(s.condition, "Normal");
    EXPECT_EQ(s.macOSHealthPercent, 93);
    EXPECT_TRUE(f.background.empty());

    // One second short of the due time, so nothing may be queued; the next step of one second
    // reaches 3600 exactly.
    advance(3599);
    reader.read();
    EXPECT_TRUE(f.background.empty());
    advance(1);
    reader.read();
    EXPECT_EQ(f.background.size(), 1u) << "due exactly an hour after the last report";
}

TEST_F(ReaderCache, IntervalsForFailuresAndMissingMaximum) {
    struct Case {
        std::string what;
        MacChip chip;
        std::string output;
        int interval;
    };
    const std::string noMaximum = reportWith({{"sppower_battery_health", "Normal"}}).dump();
    // A useful report lasts an hour, and a failed one is retried after five minutes. A missing
    // maximum counts as incomplete on Apple silicon, where it is the source of the health figure,
    // but not on Intel, where the reader works out health from the registry capacities.
    for (const auto& c :
         std::vector<Case>{{"failure is retried soon", MacChip::appleSilicon, "garbage", 300},
                           {"Apple silicon without maximum", MacChip::appleSilicon, noMaximum, 300},
                           {"Intel without maximum", MacChip::intel, noMaximum, 3600}}) {
        SCOPED_TRACE(c.what);
        f.background.clear();
        f.tool.result.output = c.output;
        // A new reader for each case starts with an empty cache, so no report from the case before
        // can affect the interval.
        IOKitBatteryReader reader(nullptr, true, f.services(c.chip));
        reader.read();
        f.runBackground();
        EXPECT_EQ(reader.systemInformationDueAt(), addSeconds(f.now, c.interval));
        EXPECT_FALSE(reader.systemInformationReading());
    }
}

TEST_F(ReaderCache, AReportIsOnlyReplacedByANewerOne) {
    f.tool.result.output = reportWith({{"sppower_battery_health", "Normal"},
                                       {"sppower_battery_health_maximum_capacity", "95%"}})
                               .dump();
    IOKitBatteryReader reader(nullptr, true, f.services(MacChip::appleSilicon));
    reader.read();
    f.runBackground();
    f.tool.result.terminationStatus = 1;  // the next run fails
    // Reaches the due time exactly, so the next read queues the run that will fail.
    advance(3600);
    reader.read();
    f.runBackground();
    // The failure leaves the earlier report in place and only shortens the wait to 300 seconds.
    // Clearing the cache here would make the condition and health vanish from snapshots after one
    // bad run.
    EXPECT_EQ(reader.cachedSystemInformation(), (SystemInformationBattery{"Normal", 95}));
    EXPECT_EQ(reader.systemInformationDueAt(), addSeconds(f.now, 300));
    EXPECT_EQ(reader.read().macOSHealthPercent, 95);
}

TEST_F(ReaderCache, AReadFinishingAfterTheReaderIsGoneIsDropped) {
    {
        IOKitBatteryReader reader(nullptr, true, f.services(MacChip::appleSilicon));
        // Queues the work, then the reader is destroyed at the end of the block while that work is
        // still waiting.
        reader.read();
    }
    ASSERT_EQ(f.background.size(), 1u);
    f.runBackground();  // must neither crash nor touch the destroyed reader
    // The queued work is not cancelled: the tool still runs once, and only its result is thrown
    // away. The runner must therefore outlive the work, not just the reader.
    EXPECT_EQ(f.tool.runs, 1);
}

// --- the quick connector check ---

TEST(ConnectorCheck, AsksTheSMCOnly) {
    struct Case {
        std::string what;
        std::function<void(FakeSMC&)> smc;
        ConnectorCheck expected;
    };
    // Connected means at least 4.5 V, with the limit itself included. The light is reported apart
    // from the voltage and as the plain byte, so 0 is an answer while none means that the key is
    // missing or unreadable. A voltage that cannot be read counts as unplugged.
    std::vector<Case> cases = {
        {"charger and light",
         [](FakeSMC& s) {
             s.setNumber("VD0R", "flt ", 4, 20.0);
             s.setBytes("ACLC", {4});
         },
         {true, 4}},
        {"exactly 4.5 V",
         [](FakeSMC& s) { s.setNumber("VD0R", "flt ", 4, 4.5); },
         {true, std::nullopt}},
        {"below 4.5 V",
         [](FakeSMC& s) {
             s.setNumber("VD0R", "flt ", 4, 4.4);
             s.setBytes("ACLC", {0});
         },
         {false, 0}},
        {"failing reads",
         [](FakeSMC& s) {
             s.setNumber("VD0R", "flt ", 4, 20.0);
             s.fail("VD0R");
             s.setBytes("ACLC", {2});
             s.fail("ACLC");
         },
         {false, std::nullopt}},
        {"no light", [](FakeSMC&) {}, {false, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No battery is put in the registry, so a check that went through read() would throw here.
        Fixture f;
        c.smc(*f.smc);
        IOKitBatteryReader reader(f.smc, false, f.services(MacChip::appleSilicon));
        EXPECT_EQ(reader.connectorCheck(), c.expected);
    }
}

}  // namespace
}  // namespace tw::core
