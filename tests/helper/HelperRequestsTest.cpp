/*
 * Checks the reply to each kind of request together with the traces it leaves: SMC writes, policy
 * flags, marker files and log lines. The tables hold requests that are refused and the ways
 * setting the power mode can go; the single tests cover requests that succeed or fail halfway. The
 * distinction that runs through them is that a refused request changes no flag and writes nothing,
 * whereas one that fails at the hardware keeps its flag set so that a later restore undoes it.
 * Replies are empty on success and otherwise carry the exact sentence for the user.
 */
#include <functional>
#include <string>
#include <vector>

#include "HelperFixture.hpp"
#include "shared/HelperConstants.hpp"
#include "shared/HelperFiles.hpp"

namespace tw::helper::testing {
namespace {

namespace HF = shared::HelperFiles;

// A request that the helper must refuse, with the exact sentence, on a given Mac.
struct RefusalCase {
    std::string name;
    // The simulated Mac to run on; empty for a Mac whose SMC can't be reached.
    std::string profile;
    // The battery level the helper reads; no value means that it can't be read.
    std::optional<int> level;
    std::function<void(HelperService&, Reply)> send;
    // Expected word for word in the reply, and again in the log after "request failed: ".
    std::string sentence;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusalTest : public HelperTest, public ::testing::WithParamInterface<RefusalCase> {
  protected:
    // The parameter is already set while the fixture is being constructed, so each case can choose
    // its own Mac here.
    RefusalTest() : HelperTest(GetParam().profile) {}
};

TEST_P(RefusalTest, RepliesTheSentenceAndChangesNothing) {
    const auto& c = GetParam();
    fake_->setLevel(c.level);
    started();
    // Drops whatever was written during start, so the check after the request sees the request's
    // writes alone. Without a Mac there is no SMC to ask.
    if (mac_) takeWrites();
    EXPECT_EQ(call(c.send), c.sentence);
    if (mac_) {
        EXPECT_TRUE(takeWrites().empty());
    }
    // A refusal has to come before the service records its intention. If a flag or the marker file
    // were set first, a later restore would act on a change that was not made.
    auto s = service().snapshot();
    EXPECT_FALSE(s.policy.adapterDisabled);
    EXPECT_FALSE(s.policy.dirty);
    EXPECT_FALSE(exists(service().dirtyFlag()));
    EXPECT_TRUE(log_.contains("request failed: " + c.sentence));
}

// The cases sit right at the limits. Level 10 is refused while 11 is accepted in a test further
// down; 19 and 101 are the nearest values outside 20–100; LED mode 3 is refused while 0 and 2 are
// accepted elsewhere. Each name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, RefusalTest,
    ::testing::Values(
        RefusalCase{
            .name = "AdapterAtTheFloor",
            .profile = "apple-silicon",
            .level = 10,
            .send = [](HelperService& s, Reply r) { s.setAdapterDisabled(1, true, std::move(r)); },
            .sentence = "Battery is at 10%; refusing to disconnect the adapter"},
        RefusalCase{
            .name = "AdapterBelowTheFloor",
            .profile = "apple-silicon",
            .level = 8,
            .send = [](HelperService& s, Reply r) { s.setAdapterDisabled(1, true, std::move(r)); },
            .sentence = "Battery is at 8%; refusing to disconnect the adapter"},
        RefusalCase{
            .name = "AdapterWithUnreadableBattery",
            .profile = "apple-silicon",
            .level = std::nullopt,
            .send = [](HelperService& s, Reply r) { s.setAdapterDisabled(1, true, std::move(r)); },
            .sentence = "Battery is at an unknown level; refusing to disconnect the adapter"},
        RefusalCase{.name = "LedByteThatIsNoMode",
                    .profile = "apple-silicon",
                    .level = 50,
                    .send = [](HelperService& s, Reply r) { s.setMagSafeLED(1, 3, std::move(r)); },
                    .sentence = "Invalid LED mode 3"},
        RefusalCase{.name = "LedOnAMacWithoutTheLight",
                    .profile = "no-light",
                    .level = 50,
                    .send = [](HelperService& s, Reply r) { s.setMagSafeLED(1, 0, std::move(r)); },
                    .sentence = "This Mac has no MagSafe LED"},
        RefusalCase{.name = "FirmwareLimitTooLow",
                    .profile = "intel",
                    .level = 50,
                    .send = [](HelperService& s,
                               Reply r) { s.setFirmwareChargeLimit(1, 19, std::move(r)); },
                    .sentence = "Limit must be 20–100"},
        RefusalCase{.name = "FirmwareLimitTooHigh",
                    .profile = "intel",
                    .level = 50,
                    .send = [](HelperService& s,
                               Reply r) { s.setFirmwareChargeLimit(1, 101, std::move(r)); },
                    .sentence = "Limit must be 20–100"},
        RefusalCase{.name = "FirmwareLimitWithoutOne",
                    .profile = "apple-silicon",
                    .level = 50,
                    .send = [](HelperService& s,
                               Reply r) { s.setFirmwareChargeLimit(1, 80, std::move(r)); },
                    .sentence = "This Mac has no firmware charge limit"},
        // On a Mac we cannot drive, even undoing is refused: the backend is tested first.
        RefusalCase{.name = "AllowOnAnUnsupportedMac",
                    .profile = "unsupported",
                    .level = 50,
                    .send = [](HelperService& s,
                               Reply r) { s.setChargingInhibited(1, false, std::move(r)); },
                    .sentence = "Tidewarden can't find this Mac's charging controls"},
        RefusalCase{
            .name = "AdapterOnWithoutAnySmc",
            .profile = "",
            .level = 50,
            .send = [](HelperService& s, Reply r) { s.setAdapterDisabled(1, false, std::move(r)); },
            .sentence = "Tidewarden can't reach this Mac's power controller"}),
    [](const auto& info) { return info.param.name; });

TEST_F(HelperTest, VersionAnswersAtOnceWithoutCountingAsAHeartbeat) {
    started();
    EXPECT_EQ(HelperService::version(), "1.3.5");
    auto s = service().snapshot();
    EXPECT_FALSE(s.policy.lastHeartbeat.has_value());
    EXPECT_EQ(s.countedConnections, 0u);
    // So a client that only asked for the version triggers no restore when it goes away.
    service().connectionEnded(7);
    // The end of a connection is handled on the service's queue. Without this wait the line could
    // be absent just because it had not been written yet.
    drain();
    EXPECT_FALSE(log_.contains("client disconnected"));
}

TEST_F(HelperTest, EveryOtherRequestRecordsAHeartbeatAndCountsItsConnection) {
    started();
    // The two requests use different connections, 4 and 5, which gives the count of 2 expected
    // below.
    EXPECT_EQ(beat(4), std::nullopt);
    EXPECT_EQ(led(9, 5), "Invalid LED mode 9");  // a refused request counts too
    auto s = service().snapshot();
    ASSERT_TRUE(s.policy.lastHeartbeat.has_value());
    EXPECT_EQ(s.countedConnections, 2u);
}

TEST_F(HelperTest, PausingAndAllowingChargingWriteTheSwitchAndMarkTheState) {
    started();
    // Clears the record so that each comparison below sees the writes of one request.
    takeWrites();
    EXPECT_EQ(inhibit(true), std::nullopt);
    // The whole list is compared, so a second write or a write to another key would fail the test
    // as well.
    EXPECT_EQ(takeWrites(), std::vector<std::string>{"CHTE=01 00 00 00"});
    EXPECT_TRUE(switches().chargingInhibited);
    // The flag in memory ends with the process; the file is what tells the next start that
    // something has to be undone.
    EXPECT_TRUE(exists(service().dirtyFlag()));
    EXPECT_TRUE(service().snapshot().policy.chargingInhibited);

    EXPECT_EQ(inhibit(false), std::nullopt);
    EXPECT_EQ(takeWrites(), std::vector<std::string>{"CHTE=00 00 00 00"});
    EXPECT_FALSE(switches().chargingInhibited);
    auto s = service().snapshot();
    EXPECT_FALSE(s.policy.chargingInhibited);
    // Allowing is no restore: what was marked stays marked until a restore runs.
    EXPECT_TRUE(s.policy.dirty);
}

// 11 is the lowest whole level at which the adapter may be disconnected, since 10 is already
// refused.
TEST_F(HelperTest, AdapterOffJustAboveTheFloorSucceeds) {
    fake_->setLevel(11);
    started();
    takeWrites();
    EXPECT_EQ(adapterOff(true), std::nullopt);
    EXPECT_EQ(takeWrites(), std::vector<std::string>{"CHIE=08"});
    EXPECT_TRUE(switches().adapterDisabled);
    EXPECT_TRUE(service().snapshot().policy.adapterDisabled);
    // Switching back on clears the flag once the write has succeeded; the test with failed writes
    // shows the other outcome.
    EXPECT_EQ(adapterOff(false), std::nullopt);
    EXPECT_EQ(takeWrites(), std::vector<std::string>{"CHIE=00"});
    EXPECT_FALSE(service().snapshot().policy.adapterDisabled);
}

TEST_F(HelperTest, FailedHardwareStepsLeaveTheFlagsSetForTheRestores) {
    started();
    // The faults hit writes to these two keys and stay in force until cleared, so they serve both
    // the switching on and the switching back. The error is shown as a signed 32-bit number:
    // 0xe00002bc reads as -536870212.
    smc().injectFault("CHTE", {platform::iokit::kReturnError, 0, smc::SMCCommand::writeKey});
    smc().injectFault("CHIE", {platform::iokit::kReturnError, 0, smc::SMCCommand::writeKey});
    EXPECT_EQ(inhibit(true), "SMC call for CHTE failed (-536870212)");
    EXPECT_EQ(adapterOff(true), "SMC call for CHIE failed (-536870212)");
    // The flags are set although both writes failed. A failed write does not prove that the
    // hardware is unchanged, so the restores must still include it.
    auto s = service().snapshot();
    EXPECT_TRUE(s.policy.chargingInhibited);
    EXPECT_TRUE(s.policy.adapterDisabled);
    // A failed switch back leaves the flags as they were, too.
    EXPECT_EQ(inhibit(false), "SMC call for CHTE failed (-536870212)");
    EXPECT_EQ(adapterOff(false), "SMC call for CHIE failed (-536870212)");
    // A flag is cleared after a successful write and not before; clearing it earlier would make
    // the watchdog leave the adapter off.
    s = service().snapshot();
    EXPECT_TRUE(s.policy.chargingInhibited);
    EXPECT_TRUE(s.policy.adapterDisabled);
}

TEST_F(HelperTest, TheLightMarksTheStateOnlyWhenTakenFromTheSystem) {
    started();
    takeWrites();
    // Mode 0 hands the light back to the system, so there is nothing to undo later and no marker
    // is made, but the byte is written all the same.
    EXPECT_EQ(led(0), std::nullopt);
    EXPECT_FALSE(exists(service().dirtyFlag()));
    EXPECT_EQ(led(2), std::nullopt);
    EXPECT_TRUE(exists(service().dirtyFlag()));
    // Both requests reach the SMC in the order they were sent; the marker alone tells them apart.
    EXPECT_EQ(takeWrites(), (std::vector<std::string>{"ACLC=00", "ACLC=02"}));
    EXPECT_EQ(switches().led, 2);
}

TEST_F(HelperTest, SleepSettingFollowsTheRequestAndReportsThePlatformsCode) {
    started();
    EXPECT_EQ(sleepOff(true), std::nullopt);
    EXPECT_TRUE(service().snapshot().policy.sleepDisabled);
    EXPECT_TRUE(exists(service().dirtyFlag()));
    EXPECT_EQ(sleepOff(false), std::nullopt);
    EXPECT_FALSE(service().snapshot().policy.sleepDisabled);

    // The cast keeps the bits and makes the number negative: 0xe00002c1 becomes -536870207, the
    // form in which the reply shows it.
    fake_->sleepResult = static_cast<std::int32_t>(0xe00002c1);
    EXPECT_EQ(sleepOff(true), "IOPMSetSystemPowerSetting returned -536870207");
    // Recorded before the call, so the watchdog allows sleep again whatever happened.
    EXPECT_TRUE(service().snapshot().policy.sleepDisabled);
    // Allowing sleep fails as well, so the flag stays set and the restores try again.
    EXPECT_EQ(sleepOff(false), "IOPMSetSystemPowerSetting returned -536870207");
    EXPECT_TRUE(service().snapshot().policy.sleepDisabled);
    // The fake records a call before it returns its result, so the two failed attempts are listed
    // with the two successful ones.
    EXPECT_EQ(fake_->get(&FakePlatform::sleepCalls), (std::vector<bool>{true, false, true, false}));
}

TEST_F(HelperTest, KeepLimitMarkerIsCreatedAndRemovedBeforeTheReply) {
    started();
    EXPECT_EQ(keepLimit(true), std::nullopt);
    // Looked at straight after the reply, without draining the queue: a client that has its answer
    // may rely on the marker being there.
    EXPECT_TRUE(exists(service().keepLimitFlag()));
    EXPECT_TRUE(service().snapshot().policy.keepLimitOnDisconnect);
    EXPECT_EQ(keepLimit(true), std::nullopt);  // already there: still fine
    EXPECT_EQ(keepLimit(false), std::nullopt);
    EXPECT_FALSE(exists(service().keepLimitFlag()));
    EXPECT_FALSE(service().snapshot().policy.keepLimitOnDisconnect);
    EXPECT_EQ(keepLimit(false), std::nullopt);  // already gone: still fine
}

TEST_F(HelperTest, KeepLimitMarkerThatCannotBeMadeIsAnErrorReply) {
    started();
    // A file where the support folder should be: neither the folder nor the marker can exist.
    auto folder = macFile(HF::supportDirectory);
    // The folder has to go first, because touch() can't create a file where a folder stands.
    std::filesystem::remove_all(folder);
    touch(folder);
    auto reply = keepLimit(true);
    // Stops the test here if there is no reply, since the next check dereferences it.
    ASSERT_TRUE(reply.has_value());
    // The sentence names the path as the user's Mac has it, not the place on the test's disk where
    // the folder really lies.
    EXPECT_EQ(
        *reply,
        "Couldn't create the folder /Library/Application Support/Tidewarden (Not a directory)");
    // The flag in memory follows the file: if the marker can't be made, the policy must not claim
    // that the limit will be kept.
    EXPECT_FALSE(service().snapshot().policy.keepLimitOnDisconnect);

    // A folder the helper may not write to (unless this test runs as the real root, who may).
    std::filesystem::remove(folder);
    // The folder is a real one again, so this time creating it is no problem and the failure comes
    // from the marker itself. Read and search permission without write permission lets the helper
    // look inside but not add a file.
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(
        folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    reply = keepLimit(true);
    if (::geteuid() != 0) {
        EXPECT_EQ(
            reply,
            "Couldn't create /Library/Application Support/Tidewarden/keep-limit-on-disconnect "
            "(Permission denied)");
        EXPECT_FALSE(service().snapshot().policy.keepLimitOnDisconnect);
    }
    // Gives write permission back, because without it nothing inside the folder could be deleted
    // when the disk is cleaned up.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

TEST_F(HelperTest, PowerModeRunsTheToolOnItsOwnQueue) {
    started();
    // Sends on connection 3, the one connection that the count at the end of the test expects.
    auto set = [&](std::int64_t mode, std::string scope) {
        return call(
            [&](HelperService& s, Reply r) { s.setPowerMode(3, mode, scope, std::move(r)); });
    };
    EXPECT_EQ(set(1, "-b"), std::nullopt);
    EXPECT_EQ(fake_->get(&FakePlatform::pmsetCalls),
              (std::vector<std::vector<std::string>>{{"-b", "powermode", "1"}}));
    // The fake notes the queue it is called on, so this fails if the tool is run on the service's
    // other queue or directly on the caller's thread.
    EXPECT_EQ(fake_->get(&FakePlatform::pmsetQueues),
              std::vector<std::string>{"app.tidewarden.helper.pmset"});
    // It counts as a request of its connection, heartbeat included.
    auto s = service().snapshot();
    EXPECT_EQ(s.countedConnections, 1u);
    EXPECT_TRUE(s.policy.lastHeartbeat.has_value());
}

// One request to set the power mode, with the tool's behaviour prepared in advance. A case that
// leaves out the runs expects the tool not to be started at all, which is how the invalid
// arguments are checked.
struct PowerModeCase {
    std::string name;
    std::int64_t mode;
    std::string scope;
    std::vector<int> statuses = {};                    // the tool's exit status, run by run
    std::optional<std::string> throws = std::nullopt;  // running the tool fails with this
    std::vector<std::vector<std::string>> runs = {};
    // Empty when the request succeeds, even if the first run failed and the second made up for it.
    std::optional<std::string> reply;
};
void PrintTo(const PowerModeCase& c, std::ostream* os) {
    *os << c.name;
}

class PowerModeTest : public HelperTest, public ::testing::WithParamInterface<PowerModeCase> {};

TEST_P(PowerModeTest, TriesTheToolAsFarAsItMust) {
    const auto& c = GetParam();
    // Set before the service starts, so the answers are in place before any queue can ask for
    // them.
    fake_->pmsetStatuses = c.statuses;
    fake_->pmsetThrows = c.throws;
    started();
    auto reply =
        call([&](HelperService& s, Reply r) { s.setPowerMode(1, c.mode, c.scope, std::move(r)); });
    EXPECT_EQ(reply, c.reply);
    // Compares every run with its arguments, so both a missing second attempt and an unneeded one
    // are caught.
    EXPECT_EQ(fake_->get(&FakePlatform::pmsetCalls), c.runs);
    // Failures of this request are the client's to show; the log stays quiet.
    EXPECT_FALSE(log_.contains("request failed"));
}

// Modes 0 and 1 have a second way: when powermode fails, lowpowermode is tried with the same
// number and scope, and its status decides. With {1, 0} the request succeeds; with {1, 3} it
// fails. Mode 2 has no such counterpart, so one failure ends it. A run that throws also ends the
// request, with its own text as the reply and no second attempt. With mode 5 and scope -x both
// arguments are wrong, and the reply names the mode.
INSTANTIATE_TEST_SUITE_P(
    Requests, PowerModeTest,
    ::testing::Values(PowerModeCase{.name = "HighRejectedIsNotRetried",
                                    .mode = 2,
                                    .scope = "-c",
                                    .statuses = {1},
                                    .runs = {{"-c", "powermode", "2"}},
                                    .reply = "High Power Mode is not supported on this Mac"},
                      PowerModeCase{.name = "AutomaticFallsBackToLowPowerOff",
                                    .mode = 0,
                                    .scope = "-a",
                                    .statuses = {1, 0},
                                    .runs = {{"-a", "powermode", "0"}, {"-a", "lowpowermode", "0"}},
                                    .reply = std::nullopt},
                      PowerModeCase{.name = "LowFallsBackToLowPowerOn",
                                    .mode = 1,
                                    .scope = "-b",
                                    .statuses = {1, 0},
                                    .runs = {{"-b", "powermode", "1"}, {"-b", "lowpowermode", "1"}},
                                    .reply = std::nullopt},
                      PowerModeCase{.name = "BothRunsFail",
                                    .mode = 1,
                                    .scope = "-b",
                                    .statuses = {1, 3},
                                    .runs = {{"-b", "powermode", "1"}, {"-b", "lowpowermode", "1"}},
                                    .reply = "pmset failed"},
                      PowerModeCase{.name = "ModeIsCheckedBeforeScope",
                                    .mode = 5,
                                    .scope = "-x",
                                    .reply = "Invalid power mode 5"},
                      PowerModeCase{.name = "NegativeMode",
                                    .mode = -1,
                                    .scope = "-a",
                                    .reply = "Invalid power mode -1"},
                      PowerModeCase{.name = "ScopeIsCaseSensitive",
                                    .mode = 1,
                                    .scope = "-A",
                                    .reply = "Invalid power source"},
                      PowerModeCase{.name = "ToolThatHangsIsReported",
                                    .mode = 1,
                                    .scope = "-a",
                                    .throws = "pmset timed out",
                                    .runs = {{"-a", "powermode", "1"}},
                                    .reply = "pmset timed out"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tw::helper::testing
