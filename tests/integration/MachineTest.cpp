/*
 * Sets up simulated Macs inside the test process, points the real SMC, registry, power-source,
 * notification and tool clients at them, and compares what those clients read with what the
 * machine says about itself. A test usually builds a `Rig`, changes the machine through `control`,
 * lets simulated time pass with `advance`, then reads back through `reader()`, `status()` or a raw
 * transport call. Control requests go straight to the Mac, while client calls carry a user id and
 * can be refused for it. Tests that expect a refusal bypass `Rig::control`, which counts a refused
 * request as a test failure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "core/battery/IOKitBatteryReader.hpp"
#include "macsim/InProcessMac.hpp"
#include "platform/iokit/PowerSources.hpp"
#include "platform/iokit/Registry.hpp"
#include "platform/iokit/SystemPower.hpp"
#include "platform/mac/MacHardware.hpp"
#include "platform/notify/Notify.hpp"
#include "smc/FourCC.hpp"
#include "smc/SMCConnection.hpp"
#include "smc/SMCError.hpp"
#include "smc/SMCRecord.hpp"

namespace tw::macsim {
namespace {

// Reads through a real SMC connection but decodes in the simulated chip's byte order: this test
// process plays several Macs, while the process-wide chip is detected only once.
class ChipOrderedReading : public smc::SMCReading {
  public:
    ChipOrderedReading(std::shared_ptr<smc::SMCConnection> connection, smc::MacChip chip)
        : connection_(std::move(connection)), chip_(chip) {}
    // Passed straight through: whether a key exists does not depend on the byte order.
    bool hasKey(std::string_view key) const override { return connection_->hasKey(key); }
    // The bytes stay as the connection returned them; only the order in which they will be decoded
    // is replaced, so a numeric value is interpreted for this Rig's chip and not for the one the
    // process detected.
    smc::SMCValue read(std::string_view key) const override {
        auto value = connection_->read(key);
        value.byteOrder = smc::byteOrderFor(chip_);
        return value;
    }

  private:
    std::shared_ptr<smc::SMCConnection> connection_;
    smc::MacChip chip_;
};

// One in-process Mac with our stand-ins pointed at it.
struct Rig {
    // `rootUid` is the user the Mac treats as root, `as` the user the clients speak as; left out,
    // they speak as root. Thus `Rig(profile, 0, 501)` gives clients whose writes are refused,
    // while `control` still works because it does not use this transport.
    explicit Rig(std::string_view profile, uid_t rootUid = 0,
                 std::optional<uid_t> as = std::nullopt)
        : mac(InProcessMac::create(profile, rootUid)),
          transport(mac->transport(as)),
          hardware(std::string(smc::kSMCServiceClass), transport),
          registry(transport),
          powerSources(transport),
          connection(std::make_shared<smc::SMCConnection>()) {
        // The chip comes from the simulated profile, since detecting it would give one answer for
        // the whole process. `reader()` depends on it, both for decoding and for the services it
        // fills in.
        chip = mac->withMachine([](Machine& m) { return m.profile().chip; });
    }

    // With `withSMC` false the reader gets no SMC at all, so its figures have to come from the
    // registry and the power sources; comparing the two kinds of reader compares the two routes.
    // The reader is given pointers to this Rig's members and must not outlive it.
    core::IOKitBatteryReader reader(bool withSMC = true) {
        core::BatteryReaderServices s;
        s.registry = &registry;
        s.powerSources = &powerSources;
        s.processes = nullptr;
        s.now = [] { return std::chrono::system_clock::now(); };
        s.chip = chip;
        return core::IOKitBatteryReader(
            withSMC ? std::make_shared<ChipOrderedReading>(connection, chip) : nullptr, false, s);
    }

    // A reply without `ok` counts as a refusal. The failure is recorded but does not end the test,
    // and a reply without a status yields an empty object, so a later lookup in it can fail as a
    // consequence of the first error.
    OrderedJson control(OrderedJson request) {
        OrderedJson reply = mac->control(request);
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        return reply.value("status", OrderedJson::object());
    }
    OrderedJson status() { return control({{"op", "status"}}); }

    // The order of these members matters, because they are initialised in it: the transport is
    // obtained from the Mac, and the hardware, registry and power sources are built on the
    // transport. Destruction runs the other way round.
    std::shared_ptr<InProcessMac> mac;
    std::shared_ptr<platform::mac::Transport> transport;
    // Ties the SMC service class to this Mac for as long as the Rig lives. A default-constructed
    // `SMCConnection` names no Mac, so this is how the connections opened in the tests reach the
    // right one, and with the right user id.
    platform::mac::MacHardwareInstallation hardware;
    platform::iokit::MacRegistry registry;
    platform::iokit::MacPowerSources powerSources;
    std::shared_ptr<smc::SMCConnection> connection;
    smc::MacChip chip;
};

// The parameter is the name of a machine profile, as `InProcessMac::create` takes it.
class EveryProfile : public ::testing::TestWithParam<std::string> {};

// Reads the same state by both routes and checks them against each other and against the machine's
// status. Agreement between the routes alone would not do, as both could be wrong in the same way.
TEST_P(EveryProfile, RegistryAndSMCTelemetryAgree) {
    Rig rig(GetParam());
    // Both steps run on one Mac, so the unplugged readings follow two simulated minutes on the
    // charger.
    for (OrderedJson step : {OrderedJson{{"op", "plug"}}, OrderedJson{{"op", "unplug"}}}) {
        rig.control(step);
        rig.control({{"op", "advance"}, {"seconds", 120}});
        // No control request comes between the two readings and the status, so the three describe
        // the same machine state. Keep changes to the machine out of this stretch.
        auto smcSnapshot = rig.reader(true).read();
        auto registrySnapshot = rig.reader(false).read();
        OrderedJson s = rig.status();
        SCOPED_TRACE(step.dump());
        EXPECT_EQ(smcSnapshot.percent, s["battery"]["percent"].get<int>());
        EXPECT_EQ(smcSnapshot.percent, registrySnapshot.percent);
        // A tolerance of 0.002 is two milliamperes here and two millivolts on the next line,
        // enough for rounding but not for a wrong unit or sign on a real current.
        EXPECT_NEAR(smcSnapshot.amperageA, registrySnapshot.amperageA, 0.002);
        EXPECT_NEAR(smcSnapshot.voltageV, registrySnapshot.voltageV, 0.002);
        EXPECT_NEAR(smcSnapshot.temperatureC, registrySnapshot.temperatureC, 0.1);
        EXPECT_NEAR(smcSnapshot.temperatureC, s["battery"]["temperatureC"].get<double>(), 0.1);
        EXPECT_EQ(smcSnapshot.isPluggedIn, s["power"]["cableConnected"].get<bool>());
        EXPECT_EQ(smcSnapshot.isCharging, s["battery"]["charging"].get<bool>());
        EXPECT_EQ(smcSnapshot.adapter.has_value(), smcSnapshot.isPluggedIn);
        EXPECT_GT(smcSnapshot.maxCapacity, 0) << "every profile lists capacities in mAh somewhere";
        EXPECT_TRUE(smcSnapshot.designCycleCount);
        if (smcSnapshot.isPluggedIn) {
            ASSERT_TRUE(smcSnapshot.adapterPowerW);
            EXPECT_GT(*smcSnapshot.adapterPowerW, 1.0);
        }
        // The system's power is optional in a snapshot, so it is checked just where the reader
        // found it. No load is set in this test: 8 W is what the machine draws from the start.
        if (smcSnapshot.systemPowerW) {
            EXPECT_NEAR(*smcSnapshot.systemPowerW, 8.0, 0.1);
        }
    }
}

// The figures the popover and the live strip show come straight from these two readings; they
// have to be the Mac's own power figures, not a scaled or swapped copy of them.
TEST_P(EveryProfile, TheReaderSeesTheMacsOwnLoadAndAdapterInput) {
    // The load is set to 11.5 W, away from the starting 8 W, so a reader that returned the default
    // would be caught.
    Rig rig(GetParam());
    rig.control({{"op", "plug"}});
    rig.control({{"op", "load"}, {"watts", 11.5}});
    rig.control({{"op", "advance"}, {"seconds", 60}});
    auto snapshot = rig.reader(true).read();
    OrderedJson power = rig.status()["power"];
    ASSERT_TRUE(snapshot.isPluggedIn);
    if (snapshot.systemPowerW) {
        EXPECT_NEAR(*snapshot.systemPowerW, power["systemLoadW"].get<double>(), 0.1);
    }
    ASSERT_TRUE(snapshot.adapterPowerW);
    // The status has no single figure for the adapter's input, so it is worked out as volts times
    // amperes. The tolerance is relative: at 20 V and 1 A, which is 20 W, the reader may be off by
    // 0.4 W.
    const double input =
        power["inputVoltageV"].get<double>() * power["inputCurrentA"].get<double>();
    EXPECT_NEAR(*snapshot.adapterPowerW, input, 0.02 * input) << power.dump();
}

TEST_P(EveryProfile, DictionariesKeepTheirKeyOrder) {
    Rig rig(GetParam());
    // Copies the properties afresh on each call and lists the keys in the order in which they are
    // stored, without sorting them; sorting would hide the thing being tested.
    auto keys = [&] {
        std::vector<std::string> out;
        auto properties = rig.registry.copyMatchingProperties("AppleSmartBattery");
        for (auto it = properties->begin(); it != properties->end(); ++it) out.push_back(it.key());
        return out;
    };
    auto first = keys();
    // A key that is removed from an insertion-ordered dictionary and added again lands at the end.
    // Going off the charger and back on must therefore leave `AdapterDetails` in first place, not
    // move it last.
    rig.control({{"op", "unplug"}});
    rig.control({{"op", "plug"}});
    EXPECT_EQ(keys(), first);
    EXPECT_EQ(first.front(), "AdapterDetails");
}

// The names are taken from the built-in profiles when the tests are registered, so a new profile
// is covered without a change here.
INSTANTIATE_TEST_SUITE_P(Machine, EveryProfile, ::testing::ValuesIn([] {
                             std::vector<std::string> names;
                             for (const auto& p : builtinProfiles()) names.push_back(p.name);
                             return names;
                         }()),
                         [](const auto& info) {
                             // GoogleTest does not accept a hyphen in a test name, so
                             // `apple-silicon` becomes `apple_silicon`. Two profiles that differ
                             // only in hyphen and underscore would clash.
                             std::string name = info.param;
                             for (auto& ch : name) {
                                 if (ch == '-') ch = '_';
                             }
                             return name;
                         });

TEST(MachineSMC, TheInhibitWriteStopsChargingOnlyForRoot) {
    struct Case {
        std::string profile;
        std::string key;
        std::vector<std::uint8_t> stop;
    };
    // Which key stops the charge, and how many bytes it takes, depends on the profile. BCLM is a
    // limit and not a switch: 50 stops the charge because the battery is put at 60 % first, and
    // the value would have to change along with that level.
    for (const auto& c : std::vector<Case>{{"apple-silicon", "CHTE", {1, 0, 0, 0}},
                                           {"apple-silicon-legacy", "CH0B", {2}},
                                           {"intel-firmware-limit", "BCLM", {50}}}) {
        SCOPED_TRACE(c.profile);
        // Someone other than root first: the kernel refuses, nothing changes.
        {
            Rig rig(c.profile, /*rootUid=*/0, /*as=*/501);
            rig.control({{"op", "level"}, {"percent", 60}});
            // Opened while the Rig for uid 501 is in place, so its writes arrive at the Mac as
            // that user's.
            smc::SMCConnection connection;
            try {
                connection.write(c.key, c.stop);
                ADD_FAILURE() << "a write from uid 501 must be refused";
            } catch (const smc::SMCError& e) {
                // The whole error is compared, key and result code included, so a write that
                // failed for some other reason, such as an unknown key, would not pass as a
                // refusal.
                EXPECT_EQ(e.value(), smc::SMCError::Case(smc::SMCError::CallFailed{
                                         c.key, platform::iokit::kReturnNotPrivileged}));
            }
            EXPECT_TRUE(rig.status()["battery"]["charging"].get<bool>());
        }
        // The Rig for uid 501 ended with its block, so the service class now belongs to this Mac
        // and the new connection below writes as root.
        Rig rig(c.profile);
        rig.control({{"op", "level"}, {"percent", 60}});
        EXPECT_TRUE(rig.reader().read().isCharging);
        smc::SMCConnection connection;
        connection.write(c.key, c.stop);
        EXPECT_FALSE(rig.status()["battery"]["charging"].get<bool>());
        auto snapshot = rig.reader().read();
        EXPECT_FALSE(snapshot.isCharging);
        EXPECT_TRUE(snapshot.isPluggedIn);
        // With charging stopped but the cable in, the adapter carries the load: over ten simulated
        // minutes the capacity must neither rise nor fall.
        double before = rig.status()["battery"]["currentCapacitymAh"].get<double>();
        rig.control({{"op", "advance"}, {"seconds", 600}});
        EXPECT_NEAR(rig.status()["battery"]["currentCapacitymAh"].get<double>(), before, 1e-6);
    }
}

// BCLM on both Intel Macs, with and without their charging switches: 100 lets the pack charge
// to full (Full Sail, the calibration and every restore write it), a lower limit stops the
// charge right at the limit rather than where the rounded percentage first shows it.
TEST(MachineSMC, TheIntelFirmwareLimitAt100IsNoLimitAndBelowItHoldsTheCharge) {
    // One row is a starting charge, the limit and switches written, and the state expected two
    // simulated hours later. `heldAtLimit` is true just when the limit is what stops the charge,
    // not when the pack is full or the switches stop it.
    struct Case {
        std::string profile;
        std::uint8_t bclm;
        bool inhibited;  // CH0B/CH0C say stop (only the Mac that has them)
        double startPercent;
        double endPercent;
        bool fullyCharged;
        bool heldAtLimit;
    };
    // From 79.6 with a limit of 80 the rounded percentage is 80 already, yet the charge has to go
    // on to 80.0. From 65.3 with a limit of 65 the pack is above the limit and stays there; it is
    // not drained down to it. With the switches on stop, 70 under a limit of 80 stays 70 and does
    // not count as held at the limit.
    for (const auto& c : std::vector<Case>{
             {"intel", 100, false, 99, 100, true, false},
             {"intel-firmware-limit", 100, false, 99, 100, true, false},
             {"intel", 100, false, 60, 100, true, false},
             {"intel", 80, false, 79.6, 80, false, true},
             {"intel-firmware-limit", 80, false, 79.6, 80, false, true},
             {"intel-firmware-limit", 65, false, 40, 65, false, true},
             {"intel-firmware-limit", 65, false, 65.3, 65.3, false, true},
             {"intel", 100, true, 99, 99, false, false},
             {"intel", 80, true, 70, 70, false, false},
         }) {
        SCOPED_TRACE(c.profile + " BCLM " + std::to_string(c.bclm) +
                     (c.inhibited ? " inhibited" : "") + " from " + std::to_string(c.startPercent));
        Rig rig(c.profile);
        rig.control({{"op", "level"}, {"percent", c.startPercent}});
        rig.control({{"op", "plug"}});
        smc::SMCConnection connection;
        connection.write("BCLM", std::vector<std::uint8_t>{c.bclm});
        if (c.inhibited) {
            connection.write("CH0B", std::vector<std::uint8_t>{2});
            connection.write("CH0C", std::vector<std::uint8_t>{2});
        }
        // Two hours have to be enough for the longest climb in the table, from 60 to 100. A row
        // that starts much lower may need more time.
        rig.control({{"op", "advance"}, {"seconds", 7200}});
        OrderedJson battery = rig.status()["battery"];
        EXPECT_NEAR(battery["rawPercent"].get<double>(), c.endPercent, 0.01);
        EXPECT_FALSE(battery["charging"].get<bool>());
        EXPECT_EQ(battery["fullyCharged"].get<bool>(), c.fullyCharged);
        EXPECT_EQ(battery["heldAtLimit"].get<bool>(), c.heldAtLimit);
        // What the application reads: a full pack is 100 % and says so.
        auto snapshot = rig.reader().read();
        EXPECT_EQ(snapshot.isFullyCharged, c.fullyCharged);
        // The application shows whole percents: an end at 65.3 is read as 65, while the raw value
        // above is held to within 0.01.
        EXPECT_EQ(snapshot.percent, int(std::lround(c.endPercent)));
        EXPECT_FALSE(snapshot.isCharging);
        EXPECT_TRUE(snapshot.isPluggedIn);
    }
}

TEST(MachineSMC, SwitchingTheAdapterOffDrainsTheBatteryAndTheLightFollowsItsByte) {
    Rig rig("apple-silicon");
    smc::SMCConnection connection;
    // This write cuts the adapter off as a power source but not the connector, so plugged in and
    // discharging are true together, and the adapter's power is still reported, close to zero.
    connection.write("CHIE", std::vector<std::uint8_t>{8});
    auto before = rig.reader().read();
    EXPECT_FALSE(before.isCharging);
    EXPECT_TRUE(before.isPluggedIn) << "the cable is still in: the adapter's voltage says so";
    EXPECT_LT(before.amperageA, 0);
    ASSERT_TRUE(before.adapterPowerW);
    EXPECT_LT(*before.adapterPowerW, 0.5);
    EXPECT_EQ(rig.reader().connectorCheck(), (core::ConnectorCheck{true, 0}));
    rig.control({{"op", "advance"}, {"seconds", 1800}});
    // Half an hour on the battery must cost more than one percentage point, which shows that the
    // charge really drains and that the negative current is not just a figure.
    EXPECT_LT(rig.reader().read().rawPercent, before.rawPercent - 1);

    EXPECT_EQ(rig.status()["magSafeLight"], "green");
    // Until now the byte was 0 and the light green, the machine's own choice; writing 4 turns it
    // orange.
    connection.write("ACLC", std::vector<std::uint8_t>{4});
    EXPECT_EQ(rig.status()["magSafeLight"], "orange");
    EXPECT_EQ(rig.reader().connectorCheck()->led, 4);
    rig.control({{"op", "unplug"}});
    // Unplugging changes the connector's state alone. The light's byte keeps the 4 written before,
    // so it cannot be used to tell whether a cable is in.
    EXPECT_EQ(rig.reader().connectorCheck(), (core::ConnectorCheck{false, 4}));
}

TEST(MachineNotifications, PowerSourceChangesReachBothChannels) {
    Rig rig("apple-silicon");
    platform::notify::MacNotifyCenter notify(rig.transport);
    // Atomic, so the counts hold whichever thread a handler runs on.
    std::atomic<int> sourceChanges = 0, percentChanges = 0, runLoopChanges = 0;
    auto source =
        notify.registerHandler("com.apple.system.powersources.source", [&] { ++sourceChanges; });
    auto percent =
        notify.registerHandler("com.apple.system.powersources.percent", [&] { ++percentChanges; });
    ASSERT_EQ(source.status, 0u);
    auto runLoop = rig.powerSources.createChangeSource([&] { ++runLoopChanges; });
    ASSERT_TRUE(runLoop);

    rig.control({{"op", "unplug"}});
    // There is no wait before the counts are read: the handlers must have run by the time the
    // control request returns.
    EXPECT_EQ(sourceChanges, 1);
    EXPECT_EQ(runLoopChanges, 1);
    rig.control({{"op", "level"}, {"percent", 30}});
    EXPECT_EQ(percent.status, 0u);
    // One after both steps: the unplugging before it was no percent change, just as the new level
    // is no source change.
    EXPECT_EQ(percentChanges, 1);
    EXPECT_EQ(sourceChanges, 1) << "the source did not change";
    EXPECT_EQ(runLoopChanges, 2) << "the run-loop source hears every change";

    EXPECT_EQ(notify.cancel(source.token), 0u);
    // Destroying the change source is what ends it; the registration above is cancelled by its
    // token instead. Both must then miss the plugging in.
    runLoop.reset();
    rig.control({{"op", "plug"}});
    EXPECT_EQ(sourceChanges, 1) << "a cancelled registration hears nothing";
    EXPECT_EQ(runLoopChanges, 2);
    // The token was used up by the first cancel, so a second one has to report an error.
    EXPECT_NE(notify.cancel(source.token), 0u);

    // Posting reaches other registrations of the same name.
    std::atomic<int> custom = 0;
    auto reg = notify.registerHandler("org.example.ping", [&] { ++custom; });
    ASSERT_EQ(reg.status, 0u);
    EXPECT_EQ(notify.post("org.example.ping"), 0u);
    EXPECT_EQ(custom, 1);
    EXPECT_NE(notify.post(""), 0u);
}

TEST(MachineMacOSLimit, ThePreferencesTakeEffectWhenTheNotificationIsPosted) {
    Rig rig("macos-limit");
    rig.control({{"op", "level"}, {"percent", 70}});
    // Switches the limit on at 65 while the battery is at 70, so that once it applies the charge
    // has to stop at once and no time need pass.
    OrderedJson set = {{"op", "prefs.sync"},
                       {"domain", "com.apple.smartcharging.topoffprotection"},
                       {"user", "current"},
                       {"host", "any"},
                       {"set", {{"MCLFeatureState", 1}, {"mclLimitValue", 65}}}};
    EXPECT_TRUE(rig.transport->call(set).value("ok", false));
    EXPECT_TRUE(rig.status()["battery"]["charging"].get<bool>()) << "not before macOS is told";
    // The preferences were stored already; this post makes the Mac read them. Without it the limit
    // would have no effect.
    EXPECT_EQ(rig.transport->call({{"op", "notify.post"},
                                   {"name", "com.apple.smartcharging.defaultschanged"}})["status"],
              0);
    OrderedJson s = rig.status();
    EXPECT_FALSE(s["battery"]["charging"].get<bool>());
    EXPECT_TRUE(s["battery"]["heldAtLimit"].get<bool>());
    EXPECT_EQ(s["macOSLimit"], (OrderedJson{{"enabled", true}, {"limit", 65}}));
    OrderedJson battlimit =
        rig.transport->call({{"op", "tool.pmset"}, {"args", {"-g", "battlimit"}}});
    EXPECT_NE(battlimit["stdout"].get<std::string>().find("chargeSocLimitSoc = 65;"),
              std::string::npos);

    // Someone else's preferences are refused by the Mac.
    auto other = rig.mac->transport(501);
    // The very request that worked as root is sent again as uid 501. The default of `true` makes a
    // reply without `ok` fail the test instead of passing as a refusal.
    EXPECT_FALSE(other->call(set).value("ok", true));
}

TEST(MachineTools, PmsetListsAndChangesSettingsForRootOnly) {
    struct Case {
        std::string profile;
        std::vector<std::string> args;
        std::optional<uid_t> as = std::nullopt;  // who runs it; none: the Mac's root
        int status;
    };
    // The refusals cover a value out of range, a user other than root, a missing value, a profile
    // without the setting and an unknown listing. The Intel profile refuses `powermode` but takes
    // `lowpowermode`.
    for (const auto& c : std::vector<Case>{
             {.profile = "apple-silicon", .args = {"-b", "powermode", "1"}, .status = 0},
             {.profile = "apple-silicon", .args = {"-c", "powermode", "2"}, .status = 0},
             {.profile = "apple-silicon", .args = {"-c", "powermode", "3"}, .status = 1},
             {.profile = "apple-silicon", .args = {"-b", "powermode", "1"}, .as = 501, .status = 1},
             {.profile = "apple-silicon", .args = {"-b", "powermode"}, .status = 1},
             {.profile = "unsupported", .args = {"-a", "powermode", "2"}, .status = 1},
             {.profile = "intel", .args = {"-a", "powermode", "1"}, .status = 1},
             {.profile = "intel", .args = {"-a", "lowpowermode", "1"}, .status = 0},
             {.profile = "apple-silicon", .args = {"-g", "nonsense"}, .status = 1},
             {.profile = "apple-silicon", .args = {}, .status = 1},
         }) {
        Rig rig(c.profile);
        auto before =
            rig.transport->call({{"op", "tool.pmset"}, {"args", {"-g", "custom"}}})["stdout"];
        OrderedJson reply =
            rig.mac->transport(c.as)->call({{"op", "tool.pmset"}, {"args", c.args}});
        EXPECT_EQ(reply["status"], c.status)
            << c.profile << " " << OrderedJson(c.args).dump() << " " << reply.dump();
        auto after =
            rig.transport->call({{"op", "tool.pmset"}, {"args", {"-g", "custom"}}})["stdout"];
        // The listing must change exactly when the command was accepted. A new row with status 0
        // therefore needs a value that differs from the profile's starting one, or it fails though
        // the command worked. The checks on `args` keep `args[0]` from being read when there are
        // none and let a successful listing leave the settings alone.
        EXPECT_EQ(before != after, c.status == 0 && !c.args.empty() && c.args[0] != "-g");
    }
    Rig rig("apple-silicon");
    rig.transport->call({{"op", "tool.pmset"}, {"args", {"-b", "powermode", "1"}}});
    std::string listing =
        rig.transport->call({{"op", "tool.pmset"}, {"args", {"-g", "custom"}}})["stdout"];
    // Cuts the listing before the charger's section, so that the two lines looked for below can
    // only come from the battery's. Setting `powermode` to 1 must show up as `lowpowermode` 1 as
    // well.
    auto battery = listing.substr(0, listing.find("AC Power:"));
    EXPECT_NE(battery.find(" powermode            1\n"), std::string::npos) << listing;
    EXPECT_NE(battery.find(" lowpowermode         1\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Battery Power:\n"), 0u);
}

TEST(MachineTools, SystemReportFaultsReachTheReader) {
    struct Case {
        OrderedJson fault;
        std::optional<core::SystemInformationBattery> report;
    };
    // The maximum capacity is lost with each fault, but the condition is not: even when the tool
    // prints garbage it is still `Normal`, so it must then come from the power sources passed
    // along. A report that is 20 late is treated like one that failed. The first row sets no fault
    // values and is the normal answer.
    for (const auto& c : std::vector<Case>{
             {OrderedJson::object(), core::SystemInformationBattery{"Normal", 97}},
             {{{"exitStatus", 1}}, core::SystemInformationBattery{"Normal", std::nullopt}},
             {{{"output", "garbage"}}, core::SystemInformationBattery{"Normal", std::nullopt}},
             {{{"output", "no-maximum"}}, core::SystemInformationBattery{"Normal", std::nullopt}},
             {{{"output", "no-health"}}, core::SystemInformationBattery{"Normal", std::nullopt}},
             {{{"delay", 20}}, core::SystemInformationBattery{"Normal", std::nullopt}},
         }) {
        Rig rig("apple-silicon");
        // A copy, as the row is constant and its text is needed unchanged in the failure message.
        OrderedJson fault = c.fault;
        fault["op"] = "fault";
        fault["kind"] = "system_profiler";
        rig.control(fault);
        auto runner = rig.mac->toolRunner();
        EXPECT_EQ(core::IOKitBatteryReader::systemReport(*runner, rig.powerSources), c.report)
            << c.fault.dump();
    }
    Rig rig("intel");
    rig.control({{"op", "health"}, {"percent", 70}});
    auto runner = rig.mac->toolRunner();
    EXPECT_EQ(core::IOKitBatteryReader::systemReport(*runner, rig.powerSources),
              (core::SystemInformationBattery{"Service Recommended", std::nullopt}))
        << "Intel reports no maximum capacity";
}

// An SMC record frame as the stand-in sends it: tag, selector (big-endian), record.
std::string smcFrame(std::uint32_t selector, std::string_view record, char tag = '\x01') {
    std::string frame(1, tag);
    // Takes the highest byte first: selector 2 becomes 00 00 00 02 after the tag. The record
    // follows as it is, so the caller decides whether its length is right.
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(char((selector >> shift) & 0xff));
    frame.append(record);
    return frame;
}

TEST(MachineRequests, MalformedSMCFramesAreRefusedAndChangeNothing) {
    Rig rig("apple-silicon");
    smc::SMCRecord write;
    // The write that stops charging on this profile: four bytes, the first of them 1. It has to be
    // one with a visible effect, since the test tells a refused frame by charging not being
    // inhibited.
    write.key = smc::FourCC("CHTE").raw;
    write.command = static_cast<std::uint8_t>(smc::SMCCommand::writeKey);
    write.keyDataSize = 4;
    write.bytes[0] = 1;
    const std::string record(reinterpret_cast<const char*>(&write), sizeof write);
    auto inhibited = [&] { return rig.status()["switches"]["chargingInhibited"].get<bool>(); };
    ASSERT_FALSE(inhibited());

    // The bad-argument result, big-endian, and no record.
    const std::string refused = std::string("\x01\xe0\x00\x02\xc2", 5);
    // Each frame has one thing wrong and is otherwise the valid write, so the refusal is due to
    // that one thing.
    for (const auto& [what, frame] : std::vector<std::pair<const char*, std::string>>{
             {"another selector", smcFrame(3, record)},
             {"a record cut short", smcFrame(2, record.substr(0, 79))},
             {"a record too long", smcFrame(2, record + "x")},
             {"another tag", smcFrame(2, record, '\x02')},
         }) {
        EXPECT_EQ(rig.transport->callBinary(frame), refused) << what;
    }
    EXPECT_FALSE(inhibited());

    std::string answer = rig.transport->callBinary(smcFrame(2, record));
    // The length is given because the text contains zero bytes; without it the string would end
    // after the tag and the comparison would fail.
    EXPECT_EQ(answer.substr(0, 5), std::string("\x01\0\0\0\0", 5)) << "tag and success";
    EXPECT_EQ(answer.size(), 5 + smc::kSMCRecordSize);
    EXPECT_TRUE(inhibited()) << "the same record in a well-formed frame is carried out";
}

TEST(MachineRequests, BadRequestsAreAnsweredAndChangeNothing) {
    Rig rig("apple-silicon");
    // The time is left out because it may move on between the two copies without any request
    // having changed the machine.
    auto state = [&] {
        OrderedJson s = rig.status();
        s.erase("time");
        return s;
    };
    const OrderedJson before = state();
    // These go over the client transport as root, so they are turned down for their form or their
    // place and not for lack of rights. The last one would be valid as a control request and would
    // show in the battery's level if it were carried out.
    const std::vector<OrderedJson> client = {
        OrderedJson::array({1, 2}),
        OrderedJson{{"op", 5}},
        OrderedJson{{"no", "op"}},
        OrderedJson{{"op", "format.disk"}},
        OrderedJson{{"op", "registry.copy"}, {"class", 7}},
        OrderedJson{{"op", "prefs.sync"}, {"domain", "d"}, {"user", "everyone"}, {"host", "any"}},
        OrderedJson{{"op", "prefs.sync"},
                    {"domain", "d"},
                    {"user", "current"},
                    {"host", "any"},
                    {"set", {1, 2}}},
        OrderedJson{{"op", "objc.send"}, {"object", "one"}, {"selector", "enableMCL:"}},
        OrderedJson{{"op", "objc.send"}, {"object", 12345}, {"selector", "enableMCL:"}},
        OrderedJson{{"op", "tool.pmset"}, {"args", "-g"}},
        OrderedJson{{"op", "level"}, {"percent", 10}},  // a control operation on the client socket
    };
    for (const auto& r : client) {
        OrderedJson reply = rig.transport->call(r);
        EXPECT_FALSE(reply.value("ok", true)) << r.dump();
        EXPECT_TRUE(reply.contains("error")) << r.dump();
    }
    // Wrong types, missing values, numbers out of range and unknown names, for instance 101
    // percent, a fault without a result and a speed given both as a factor and as manual.
    const std::vector<OrderedJson> controls = {
        OrderedJson{{"op", "level"}, {"percent", "full"}},
        OrderedJson{{"op", "level"}, {"percent", 101}},
        OrderedJson{{"op", "level"}},
        OrderedJson{{"op", "temperature"}, {"celsius", 1e308}},
        OrderedJson{{"op", "lid"}, {"closed", "yes"}},
        OrderedJson{{"op", "speed"}},
        OrderedJson{{"op", "speed"}, {"factor", 2}, {"manual", true}},
        OrderedJson{{"op", "adapter"}},
        OrderedJson{{"op", "adapter"}, {"watts", 20000}},
        OrderedJson{{"op", "cycles"}, {"count", 1.5}},
        OrderedJson{{"op", "fault"}, {"kind", "smc"}, {"key", "TOOLONG"}, {"resultByte", 1}},
        OrderedJson{{"op", "fault"}, {"kind", "smc"}, {"key", "CHTE"}},
        OrderedJson{
            {"op", "fault"}, {"kind", "system_profiler"}, {"exitStatus", 2}, {"output", "poetry"}},
        OrderedJson{{"op", "fault"}, {"kind", "meteor"}},
        OrderedJson{{"op", "macos-limit"}, {"enabled", true}, {"limit", 5}},
        // A client operation on the control socket.
        OrderedJson{{"op", "registry.copy"}, {"class", "AppleSmartBattery"}},
    };
    for (const auto& r : controls) {
        // Sent to the Mac directly, as `rig.control` would report the expected refusal as a
        // failure.
        OrderedJson reply = rig.mac->control(r);
        EXPECT_FALSE(reply.value("ok", true)) << r.dump();
    }
    // Compared once, after all the requests: a difference here says that something got through,
    // and the checks above help to find which request it was.
    EXPECT_EQ(state(), before);
}

}  // namespace
}  // namespace tw::macsim

namespace tw::macsim {
namespace {

// Needs no Rig, since nothing here uses the SMC. The refused call comes first, while sleep is
// still enabled, so the status can show that it had no effect; after the root's call it could not.
TEST(MachinePower, OnlyRootDisablesSleep) {
    auto mac = InProcessMac::create("apple-silicon", 0);
    EXPECT_EQ(platform::iokit::setSystemPowerSetting("SleepDisabled", true, mac->transport(501)),
              platform::iokit::kReturnNotPrivileged);
    EXPECT_FALSE(mac->control({{"op", "status"}})["status"]["sleepDisabled"].get<bool>());
    EXPECT_EQ(platform::iokit::setSystemPowerSetting("SleepDisabled", true, mac->transport()), 0);
    EXPECT_TRUE(mac->control({{"op", "status"}})["status"]["sleepDisabled"].get<bool>());
    // Root's rights are not enough for a setting name the Mac does not accept.
    EXPECT_NE(platform::iokit::setSystemPowerSetting("Hibernate", true, mac->transport()), 0);
}

}  // namespace
}  // namespace tw::macsim
