/*
 * Checks when the helper undoes its changes on its own: on a watchdog tick, at start, after the
 * last client has gone, on a reset and at termination. Each test brings about a change or plants a
 * marker file, sets off one of these events and compares the SMC writes, which show what was
 * undone and in which order. Two rules recur: a limit that is to be kept leaves the charging
 * switch out at start and termination, and a restore that fails stays pending together with its
 * marker. The watchdog moves with the virtual clock, so advance() has to be called for its ticks
 * to happen.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "HelperFixture.hpp"
#include "platform/fs/MacPaths.hpp"
#include "shared/HelperFiles.hpp"

namespace tw::helper::testing {
namespace {

namespace HF = shared::HelperFiles;
using A = core::SafetyAction;

// Works from the path alone, so a marker can be planted before the service exists.
std::filesystem::path supportFile(std::string_view name) {
    return platform::macPath(HF::supportDirectory) / std::string(name);
}

// Counts whole lines that are equal to the given text, which lets a test tell one restore from
// two.
std::size_t countLines(const platform::log::Capture& log, std::string_view line) {
    auto messages = log.messages("helper");
    return static_cast<std::size_t>(
        std::count(messages.begin(), messages.end(), std::string(line)));
}

// The order matters: adapter first, then charging, then the light. Allowing sleep belongs to a
// full restore too, but goes through the fake platform and so is checked by its sleepCalls.
const std::vector<std::string> kFullRestoreWrites = {"CHIE=00", "CHTE=00 00 00 00", "ACLC=00"};

TEST_F(HelperTest, WatchdogPutsTheAdapterBackAndAllowsSleepWhenHeartbeatsStop) {
    started();
    ASSERT_EQ(inhibit(true), std::nullopt);
    ASSERT_EQ(adapterOff(true), std::nullopt);
    ASSERT_EQ(sleepOff(true), std::nullopt);
    // Drops the writes of the requests themselves, so that what follows comes from the watchdog.
    takeWrites();

    // Exactly 90 s without a heartbeat is not yet lost.
    advance(90s);
    EXPECT_TRUE(switches().adapterDisabled);
    EXPECT_TRUE(takeWrites().empty());

    // The tick at 105 s (90 s plus at most one period) finds it lost.
    advance(15s);
    EXPECT_FALSE(switches().adapterDisabled);
    EXPECT_EQ(takeWrites(), std::vector<std::string>{"CHIE=00"});
    // The last call before this one asked to disable sleep, so a false at the end comes from the
    // watchdog.
    EXPECT_EQ(fake_->get(&FakePlatform::sleepCalls).back(), false);
    EXPECT_TRUE(log_.contains("watchdog restoring: enableAdapter, enableSleep"));
    // A lost application leaves the battery at its limit.
    EXPECT_TRUE(switches().chargingInhibited);
    auto s = service().snapshot();
    EXPECT_FALSE(s.policy.adapterDisabled);
    EXPECT_FALSE(s.policy.sleepDisabled);
    EXPECT_TRUE(s.policy.chargingInhibited);

    // Nothing more to do on later ticks.
    advance(60s);
    EXPECT_TRUE(takeWrites().empty());
}

TEST_F(HelperTest, HeartbeatsKeepTheAdapterOffUntilTheLevelReachesTheFloor) {
    started();
    ASSERT_EQ(adapterOff(true), std::nullopt);
    takeWrites();
    // Eight rounds of 15 s make 120 s, well past the 90 s after which a silent client counts as
    // lost; the adapter stays off because of the heartbeats.
    for (int i = 0; i < 8; ++i) {
        advance(15s);
        ASSERT_EQ(beat(), std::nullopt);
    }
    EXPECT_TRUE(switches().adapterDisabled);

    // The last heartbeat is just 15 s old at the next tick, so the level of 10 is the one reason
    // left for putting the adapter back.
    fake_->setLevel(10);
    advance(15s);
    EXPECT_FALSE(switches().adapterDisabled);
    EXPECT_EQ(takeWrites(), std::vector<std::string>{"CHIE=00"});
    // Only the adapter is forced back by the level; nothing else was touched.
    EXPECT_TRUE(fake_->get(&FakePlatform::sleepCalls).empty());
}

TEST_F(HelperTest, UnreadableBatteryCountsLikeTheFloorForTheWatchdog) {
    started();
    ASSERT_EQ(adapterOff(true), std::nullopt);
    // Changed after the request, because the request itself is refused when the level is unknown.
    fake_->setLevel(std::nullopt);
    advance(15s);
    EXPECT_FALSE(switches().adapterDisabled);
}

TEST_F(HelperTest, StartWithStateChangedRestoresEverythingAndRemovesTheMarker) {
    // Must come before the start, which is when the marker is read.
    touch(supportFile(HF::stateChanged));
    started();
    EXPECT_EQ(takeWrites(), kFullRestoreWrites);
    EXPECT_EQ(fake_->get(&FakePlatform::sleepCalls), std::vector<bool>{false});
    EXPECT_FALSE(exists(supportFile(HF::stateChanged)));
    // Comparing with a fresh policy covers every flag at once, the pending actions included.
    EXPECT_EQ(service().snapshot().policy, core::HelperSafetyPolicy{});
    EXPECT_TRUE(log_.contains("helper 1.3.5 started, backend modern"));
    EXPECT_TRUE(log_.contains("charge control: modern"));
}

TEST_F(HelperTest, StartWithAKeptLimitLeavesChargingAloneAndEndsClean) {
    touch(supportFile(HF::stateChanged));
    touch(supportFile(HF::keepLimitOnDisconnect));
    started();
    // The charging key is missing from the list. The marker goes all the same, unlike at a
    // termination where charging was paused during the same run.
    EXPECT_EQ(takeWrites(), (std::vector<std::string>{"CHIE=00", "ACLC=00"}));
    EXPECT_FALSE(exists(supportFile(HF::stateChanged)));
    EXPECT_TRUE(exists(supportFile(HF::keepLimitOnDisconnect)));
    auto s = service().snapshot();
    EXPECT_TRUE(s.policy.keepLimitOnDisconnect);
    EXPECT_FALSE(s.policy.dirty);
}

TEST_F(HelperTest, CleanStartTouchesNothing) {
    started();
    EXPECT_TRUE(takeWrites().empty());
    EXPECT_TRUE(fake_->get(&FakePlatform::sleepCalls).empty());
    EXPECT_FALSE(exists(supportFile(HF::stateChanged)));
}

TEST_F(HelperTest, FailedRestoreStaysPendingAndIsRetriedByTheWatchdog) {
    touch(supportFile(HF::stateChanged));
    // The simulated SMC records a request even when it fails, so CHIE=00 in the lists below means
    // an attempt, not a success.
    smc().injectFault("CHIE", {platform::iokit::kReturnError, 0, smc::SMCCommand::writeKey});
    started();
    EXPECT_TRUE(
        log_.contains("safety action enableAdapter failed: SMC call for CHIE failed (-536870212)"));
    EXPECT_TRUE(exists(supportFile(HF::stateChanged)));
    auto s = service().snapshot();
    // Just the failed action is pending, so later ticks repeat that one and not the whole restore.
    EXPECT_EQ(s.policy.pending, std::set<A>{A::enableAdapter});
    // The others went ahead.
    EXPECT_EQ(takeWrites(), (std::vector<std::string>{"CHIE=00", "CHTE=00 00 00 00", "ACLC=00"}));

    // Still failing: tried on every tick.
    advance(15s);
    EXPECT_EQ(takeWrites(), std::vector<std::string>{"CHIE=00"});
    smc().clearFaults();
    // This tick succeeds and empties the pending set, which is why the tick after it writes
    // nothing.
    advance(15s);
    EXPECT_EQ(takeWrites(), std::vector<std::string>{"CHIE=00"});
    EXPECT_TRUE(service().snapshot().policy.pending.empty());
    advance(15s);
    EXPECT_TRUE(takeWrites().empty());
}

TEST_F(HelperTest, LastClientRestoreRunsOnceForTheLastCountedConnection) {
    started();
    // Both connections count, although just the first changed anything. Its end must not restore
    // while the second is still there.
    ASSERT_EQ(inhibit(true, 1), std::nullopt);
    ASSERT_EQ(beat(2), std::nullopt);
    takeWrites();

    service().connectionEnded(1);
    drain();
    EXPECT_TRUE(takeWrites().empty());
    // A connection that never made a counted request changes nothing either.
    service().connectionEnded(3);
    drain();
    EXPECT_TRUE(takeWrites().empty());

    service().connectionEnded(2);
    drain();
    EXPECT_EQ(countLines(log_, "client disconnected; restoring anything Tidewarden changed"), 1u);
    EXPECT_EQ(takeWrites(), kFullRestoreWrites);
    auto s = service().snapshot();
    // The heartbeat is forgotten with the last client.
    EXPECT_FALSE(s.policy.lastHeartbeat.has_value());
    EXPECT_FALSE(s.policy.chargingInhibited);
    EXPECT_FALSE(exists(supportFile(HF::stateChanged)));

    // Ending the same connection again must not set off a second restore, as it has already left
    // the count.
    service().connectionEnded(2);
    drain();
    EXPECT_EQ(countLines(log_, "client disconnected; restoring anything Tidewarden changed"), 1u);
}

TEST_F(HelperTest, LastClientGoneWithNothingChangedRestoresNothing) {
    started();
    ASSERT_EQ(beat(1), std::nullopt);
    service().connectionEnded(1);
    drain();
    EXPECT_TRUE(takeWrites().empty());
}

TEST_F(HelperTest, ResetWithNothingChangedStillPerformsEveryRestore) {
    started();
    EXPECT_EQ(reset(), std::nullopt);
    // A reset doesn't go by the flags: it writes every key even though none of them was changed,
    // and allows sleep as well.
    EXPECT_EQ(takeWrites(), kFullRestoreWrites);
    EXPECT_EQ(fake_->get(&FakePlatform::sleepCalls), std::vector<bool>{false});
    EXPECT_FALSE(service().snapshot().policy.dirty);
}

TEST_F(HelperTest, ResetRepliesSuccessEvenWhenARestoreFails) {
    started();
    fake_->sleepResult = -1;
    // The reply doesn't carry the failure. It shows in the log and in the pending set, from which
    // the action can be tried again.
    EXPECT_EQ(reset(), std::nullopt);
    EXPECT_TRUE(
        log_.contains("safety action enableSleep failed: IOPMSetSystemPowerSetting returned -1"));
    EXPECT_EQ(service().snapshot().policy.pending, std::set<A>{A::enableSleep});
    EXPECT_TRUE(exists(supportFile(HF::stateChanged)));
}

TEST_F(HelperTest, TerminationReadsTheKeepLimitMarkerAgain) {
    started();
    ASSERT_EQ(keepLimit(true), std::nullopt);
    ASSERT_EQ(inhibit(true), std::nullopt);
    takeWrites();
    // The uninstall script removes the marker just before it stops the helper.
    std::filesystem::remove(supportFile(HF::keepLimitOnDisconnect));
    service().terminate();
    // Checked without draining the queue, so terminate() has to finish its restores before it
    // returns.
    EXPECT_TRUE(log_.contains("terminating; restoring anything Tidewarden changed"));
    EXPECT_EQ(takeWrites(), kFullRestoreWrites);
    EXPECT_FALSE(switches().chargingInhibited);
    EXPECT_FALSE(exists(supportFile(HF::stateChanged)));
}

TEST_F(HelperTest, TerminationWithTheLimitKeptLeavesChargingPausedAndMarked) {
    started();
    ASSERT_EQ(keepLimit(true), std::nullopt);
    ASSERT_EQ(inhibit(true), std::nullopt);
    takeWrites();
    service().terminate();
    // The adapter and the light are put back, while the charging switch is left as it was.
    EXPECT_EQ(takeWrites(), (std::vector<std::string>{"CHIE=00", "ACLC=00"}));
    EXPECT_TRUE(switches().chargingInhibited);
    // Still a change to undo later, so the next start knows.
    EXPECT_TRUE(exists(supportFile(HF::stateChanged)));
}

// Starts without an SMC, for the case where it turns up later.
class NoMacTest : public HelperTest {
  protected:
    NoMacTest() : HelperTest("") {}
};

TEST_F(NoMacTest, UnreachableSmcIsLoggedAndLookedForAgainOnEveryTick) {
    started();
    EXPECT_TRUE(log_.contains("SMC unavailable: Could not open AppleSMC (0xe00002f0)"));
    EXPECT_TRUE(log_.contains("helper 1.3.5 started, backend unsupported"));
    EXPECT_FALSE(service().snapshot().smcOpen);

    // The service asks for the SMC again on its next tick and finds this Mac. SetUp() ran before
    // it existed, so recording was not turned on for it and takeWrites() is of no use here.
    mac_.emplace("apple-silicon-legacy");
    advance(15s);
    auto s = service().snapshot();
    EXPECT_TRUE(s.smcOpen);
    EXPECT_EQ(s.backend, smc::ChargeBackend::legacy);
    EXPECT_TRUE(log_.contains("charge control: legacy"));
}

}  // namespace
}  // namespace tw::helper::testing
