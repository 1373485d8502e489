/*
 * Checks the rules by which the helper decides what to undo when its client finishes, disappears
 * or falls silent. The policy only keeps state and returns lists of actions; failed actions come
 * back through record and wait in pending for a later call. restoreAll gives the complete undo
 * list, restoreIfNeeded and clientGone give the same list only when something is left to undo, and
 * evaluate is the watchdog that undoes just what has become risky. Most tests are tables that copy
 * a starting policy, make one call and compare both the actions and the state left behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/charge/HelperSafetyPolicy.hpp"

namespace tw::core {
namespace {

using A = SafetyAction;
using Actions = std::vector<SafetyAction>;

// A fixed instant instead of the real clock, so that heartbeat ages such as exactly 90 s can be
// tested to the second.
const Date kNow = dateFromReferenceSeconds(800000000);
// A negative argument gives a time after kNow: ago(-3600) lies an hour ahead, as the case with the
// clock set back needs.
Date ago(double seconds) {
    return addSeconds(kNow, -seconds);
}

// What the helper has set and must undo; a policy without any is clean.
struct Set {
    bool adapter = false;   // the adapter is switched off
    bool charging = false;  // charging is inhibited
    bool sleep = false;     // sleep is disabled
    bool keep = false;      // the limit stays on when the client goes away
    // Says that something may still need undoing even if no switch above is set; on its own it is
    // enough to make restoreIfNeeded act.
    bool dirty = false;
};

// Leaves the heartbeat unset and pending empty, so a test that needs either adds it afterwards.
HelperSafetyPolicy policy(Set set) {
    HelperSafetyPolicy p;
    p.adapterDisabled = set.adapter;
    p.chargingInhibited = set.charging;
    p.sleepDisabled = set.sleep;
    p.keepLimitOnDisconnect = set.keep;
    p.dirty = set.dirty;
    return p;
}

TEST(HelperSafetyPolicy, FreshPolicyNeedsNothing) {
    HelperSafetyPolicy p;
    EXPECT_EQ(p, HelperSafetyPolicy{});
    EXPECT_TRUE(p.restoreIfNeeded().empty());
    EXPECT_TRUE(p.clientGone().empty());
    // No heartbeat was ever received here, yet the watchdog stays quiet: a silent client matters
    // only while the adapter or sleep is switched off.
    EXPECT_TRUE(p.evaluate(kNow, 50, false).empty());
    EXPECT_EQ(p, HelperSafetyPolicy{});
}

TEST(HelperSafetyPolicy, HeartbeatAndMarkDirty) {
    HelperSafetyPolicy p;
    p.heartbeat(kNow);
    EXPECT_EQ(p.lastHeartbeat, kNow);
    p.markDirty();
    EXPECT_TRUE(p.dirty);
}

struct RestoreCase {
    std::string name;
    HelperSafetyPolicy before;
    Actions actions;
    bool chargingInhibitedAfter;
    bool dirtyAfter;
};

// The list does not depend on which switches are set, so even a policy with nothing set gets all
// four actions. Only the keep flag changes it, by leaving out allowCharging. The adapter comes
// first and the light last.
TEST(HelperSafetyPolicy, RestoreAllUndoesInOrder) {
    const std::vector<RestoreCase> cases = {
        {.name = "everything",
         .before = policy({.adapter = true, .charging = true, .sleep = true}),
         .actions = {A::enableAdapter, A::enableSleep, A::allowCharging, A::ledSystem},
         .chargingInhibitedAfter = false,
         .dirtyAfter = false},
        {.name = "chargingOnly",
         .before = policy({.charging = true}),
         .actions = {A::enableAdapter, A::enableSleep, A::allowCharging, A::ledSystem},
         .chargingInhibitedAfter = false,
         .dirtyAfter = false},
        {.name = "keptLimit",
         .before = policy(
             {.adapter = true, .charging = true, .sleep = true, .keep = true, .dirty = true}),
         .actions = {A::enableAdapter, A::enableSleep, A::ledSystem},
         .chargingInhibitedAfter = true,
         .dirtyAfter = true},
        // A kept limit with charging not paused leaves nothing to undo later.
        {.name = "keptLimitNothingPaused",
         .before = policy({.adapter = true, .keep = true, .dirty = true}),
         .actions = {A::enableAdapter, A::enableSleep, A::ledSystem},
         .chargingInhibitedAfter = false,
         .dirtyAfter = false},
        {.name = "cleanStillRestores",
         .before = policy({}),
         .actions = {A::enableAdapter, A::enableSleep, A::allowCharging, A::ledSystem},
         .chargingInhibitedAfter = false,
         .dirtyAfter = false},
    };
    // Copies each case, because the table is const and the next line changes the starting policy.
    for (auto c : cases) {
        // Gives every case a leftover action that restoreAll also returns itself. The light must
        // still appear only once in the result, and pending must end up empty.
        c.before.pending = {A::ledSystem};
        auto p = c.before;
        EXPECT_EQ(p.restoreAll(), c.actions) << c.name;
        EXPECT_FALSE(p.adapterDisabled) << c.name;
        EXPECT_FALSE(p.sleepDisabled) << c.name;
        EXPECT_TRUE(p.pending.empty()) << c.name;
        EXPECT_EQ(p.chargingInhibited, c.chargingInhibitedAfter) << c.name;
        // A pause that is kept is still something to undo, so the policy stays dirty as long as
        // charging remains inhibited. With keep set but nothing paused it becomes clean.
        EXPECT_EQ(p.dirty, c.dirtyAfter) << c.name;
        // Restoring does not use up the client's wish to keep the limit, so it applies to the next
        // restore too.
        EXPECT_EQ(p.keepLimitOnDisconnect, c.before.keepLimitOnDisconnect) << c.name;
    }
}

// Each switch, the dirty mark or a pending action is enough by itself to cause a restore. The keep
// flag is not, since it only describes how to restore and leaves nothing to undo.
TEST(HelperSafetyPolicy, RestoreIfNeededAndClientGone) {
    struct Case {
        std::string name;
        HelperSafetyPolicy before;
        bool restores;
    };
    HelperSafetyPolicy pendingOnly;
    pendingOnly.pending = {A::enableSleep};
    const std::vector<Case> cases = {
        {"clean", policy({}), false},
        {"keepFlagAloneIsClean", policy({.keep = true}), false},
        {"dirty", policy({.dirty = true}), true},
        {"adapter", policy({.adapter = true}), true},
        {"charging", policy({.charging = true}), true},
        {"sleep", policy({.sleep = true}), true},
        {"pending", pendingOnly, true},
    };
    const Actions all = {A::enableAdapter, A::enableSleep, A::allowCharging, A::ledSystem};
    for (const auto& c : cases) {
        auto p = c.before;
        p.heartbeat(kNow);
        auto expected = c.before;
        expected.heartbeat(kNow);
        // restoreAll also changes expected, which is why this must run before the comparison
        // below: p then has to match the restored state and not just the returned actions. A clean
        // case leaves expected as it was.
        auto expectedActions = c.restores ? expected.restoreAll() : Actions{};
        EXPECT_EQ(p.restoreIfNeeded(), expectedActions) << c.name;
        EXPECT_EQ(p, expected) << c.name;
        EXPECT_EQ(p.lastHeartbeat, kNow) << c.name;

        auto gone = c.before;
        gone.heartbeat(kNow);
        EXPECT_EQ(gone.clientGone(), expectedActions) << c.name;
        // The heartbeat is forgotten even when there was nothing to restore, so the time of a
        // departed client cannot count as a sign of life later. restoreIfNeeded, by contrast,
        // keeps it.
        EXPECT_EQ(gone.lastHeartbeat, std::nullopt) << c.name;
        if (c.restores) {
            // The expected actions come from restoreAll itself, so they are also held against the
            // written list. It fits every restoring case, because none of them sets the keep flag.
            EXPECT_EQ(expectedActions, all) << c.name;
        }
    }
}

// A kept limit leaves charging inhibited and the policy dirty, so no call ever finds it clean and
// each returns the same three actions. Callers must be able to carry them out repeatedly. The
// starting policy is not dirty, so restoreAll sets the mark itself.
TEST(HelperSafetyPolicy, KeptLimitIsRestoredAgainEachTime) {
    auto p = policy({.charging = true, .keep = true});
    const Actions kept = {A::enableAdapter, A::enableSleep, A::ledSystem};
    EXPECT_EQ(p.restoreAll(), kept);
    EXPECT_TRUE(p.chargingInhibited);
    EXPECT_TRUE(p.dirty);
    EXPECT_EQ(p.restoreIfNeeded(), kept);
    EXPECT_EQ(p.clientGone(), kept);
}

TEST(HelperSafetyPolicy, RecordKeepsFailuresForLater) {
    HelperSafetyPolicy p;
    // An empty list of failures must not mark the policy dirty, or every success would cause a
    // restore later.
    p.record({});
    EXPECT_EQ(p, HelperSafetyPolicy{});
    // The light is reported twice but kept once, because pending is a set.
    p.record({A::ledSystem, A::allowCharging, A::ledSystem});
    EXPECT_EQ(p.pending, (std::set<A>{A::allowCharging, A::ledSystem}));
    EXPECT_TRUE(p.dirty);
    // Failures are retried by the watchdog, in the fixed order, and then forgotten.
    EXPECT_EQ(p.evaluate(kNow, 50, false), (Actions{A::allowCharging, A::ledSystem}));
    // evaluate hands pending actions out a single time. If one fails again, it has to be recorded
    // again to get another try.
    EXPECT_TRUE(p.pending.empty());
    EXPECT_TRUE(p.dirty);
    // Still dirty, so a restore runs even though nothing is set.
    EXPECT_FALSE(p.restoreIfNeeded().empty());
}

struct EvaluateCase {
    std::string name;
    HelperSafetyPolicy before;
    // May be negative for a heartbeat that lies ahead of now.
    std::optional<double> heartbeatAge;  // seconds before now; none = never
    int percent;
    bool force = false;  // the client asks for the check now
    Actions actions;
    // The expected switch states after the call. They stay true where evaluate found no reason to
    // act, and also where an action came only from pending.
    bool adapterAfter;
    bool sleepAfter;
};

// The adapter comes back on when the client is lost, when the level is 10% or lower, or when the
// check is forced. Sleep comes back only when the client is lost. Lost means no heartbeat, one
// older than 90 s or one far in the future: 90 s changes nothing and 90.5 s acts, just as 11%
// changes nothing and 10% acts.
TEST(HelperSafetyPolicy, EvaluateWatchdogRule) {
    HelperSafetyPolicy everythingPending =
        policy({.adapter = true, .charging = true, .sleep = true});
    // Used with a fresh heartbeat at 50%, so the watchdog rule itself asks for nothing and all
    // four actions are retries. The adapter and sleep switches therefore stay set, although the
    // actions that undo them are returned.
    everythingPending.pending = {A::ledSystem, A::allowCharging, A::enableSleep, A::enableAdapter};
    const std::vector<EvaluateCase> cases = {
        {.name = "adapterFreshAt50",
         .before = policy({.adapter = true}),
         .heartbeatAge = 10,
         .percent = 50,
         .actions = {},
         .adapterAfter = true,
         .sleepAfter = false},
        {.name = "adapterAtExactly90s",
         .before = policy({.adapter = true}),
         .heartbeatAge = 90,
         .percent = 50,
         .actions = {},
         .adapterAfter = true,
         .sleepAfter = false},
        {.name = "adapterAt90AndAHalf",
         .before = policy({.adapter = true}),
         .heartbeatAge = 90.5,
         .percent = 50,
         .actions = {A::enableAdapter},
         .adapterAfter = false,
         .sleepAfter = false},
        {.name = "adapterNeverHeard",
         .before = policy({.adapter = true}),
         .heartbeatAge = std::nullopt,
         .percent = 50,
         .actions = {A::enableAdapter},
         .adapterAfter = false,
         .sleepAfter = false},
        {.name = "adapterAtFloor",
         .before = policy({.adapter = true}),
         .heartbeatAge = 0,
         .percent = 10,
         .actions = {A::enableAdapter},
         .adapterAfter = false,
         .sleepAfter = false},
        {.name = "adapterAboveFloor",
         .before = policy({.adapter = true}),
         .heartbeatAge = 0,
         .percent = 11,
         .actions = {},
         .adapterAfter = true,
         .sleepAfter = false},
        {.name = "adapterForced",
         .before = policy({.adapter = true}),
         .heartbeatAge = 0,
         .percent = 0,
         .force = true,
         .actions = {A::enableAdapter},
         .adapterAfter = false,
         .sleepAfter = false},
        {.name = "adapterForcedHighLevel",
         .before = policy({.adapter = true}),
         .heartbeatAge = 0,
         .percent = 90,
         .force = true,
         .actions = {A::enableAdapter},
         .adapterAfter = false,
         .sleepAfter = false},
        {.name = "sleepFreshLowLevel",
         .before = policy({.sleep = true}),
         .heartbeatAge = 0,
         .percent = 5,
         .actions = {},
         .adapterAfter = false,
         .sleepAfter = true},
        {.name = "sleepForcedStillFresh",
         .before = policy({.sleep = true}),
         .heartbeatAge = 0,
         .percent = 0,
         .force = true,
         .actions = {},
         .adapterAfter = false,
         .sleepAfter = true},
        {.name = "sleepLost",
         .before = policy({.sleep = true}),
         .heartbeatAge = 91,
         .percent = 50,
         .actions = {A::enableSleep},
         .adapterAfter = false,
         .sleepAfter = false},
        {.name = "bothLost",
         .before = policy({.adapter = true, .charging = true, .sleep = true}),
         .heartbeatAge = 200,
         .percent = 50,
         .actions = {A::enableAdapter, A::enableSleep},
         .adapterAfter = false,
         .sleepAfter = false},
        {.name = "lostLeavesChargingPause",
         .before = policy({.charging = true}),
         .heartbeatAge = 200,
         .percent = 50,
         .actions = {},
         .adapterAfter = false,
         .sleepAfter = false},
        {.name = "pendingMergedInFixedOrder",
         .before = everythingPending,
         .heartbeatAge = 0,
         .percent = 50,
         .actions = {A::enableAdapter, A::enableSleep, A::allowCharging, A::ledSystem},
         .adapterAfter = true,
         .sleepAfter = true},
        // A heartbeat far in the future means the clock was set back: liveness is unknown.
        {.name = "clockSetBack",
         .before = policy({.adapter = true, .sleep = true}),
         .heartbeatAge = -3600,
         .percent = 50,
         .actions = {A::enableAdapter, A::enableSleep},
         .adapterAfter = false,
         .sleepAfter = false},
        {.name = "slightlyAhead",
         .before = policy({.adapter = true, .sleep = true}),
         .heartbeatAge = -30,
         .percent = 50,
         .actions = {},
         .adapterAfter = true,
         .sleepAfter = true},
    };
    for (const auto& c : cases) {
        auto p = c.before;
        // A case without an age leaves the heartbeat unset, which counts as a lost client and not
        // as a fresh one.
        if (c.heartbeatAge) p.heartbeat(ago(*c.heartbeatAge));
        EXPECT_EQ(p.evaluate(kNow, c.percent, c.force), c.actions) << c.name;
        EXPECT_EQ(p.adapterDisabled, c.adapterAfter) << c.name;
        EXPECT_EQ(p.sleepDisabled, c.sleepAfter) << c.name;
        // A lost client does not end a charging pause here; that is left to the restore calls. In
        // the case where both are lost, adapter and sleep are undone while charging stays
        // inhibited.
        EXPECT_EQ(p.chargingInhibited, c.before.chargingInhibited) << c.name;
        // Every case starts with dirty unset, so this shows that undoing a switch does not set it.
        // The test of recorded failures shows the other half, that evaluate does not clear it.
        EXPECT_EQ(p.dirty, c.before.dirty) << c.name;
        EXPECT_TRUE(p.pending.empty()) << c.name;
    }
}

TEST(HelperSafetyPolicy, EqualityComparesPendingAsASet) {
    HelperSafetyPolicy a;
    HelperSafetyPolicy b;
    a.record({A::ledSystem, A::enableSleep});
    b.record({A::enableSleep, A::ledSystem});
    EXPECT_EQ(a, b);
    // Both policies are already dirty from their first record, so the difference found next lies
    // in pending alone.
    b.record({A::allowCharging});
    EXPECT_NE(a, b);
    std::vector<std::string_view> names;
    for (auto action : kAllSafetyActions) names.push_back(caseName(action));
    // allowCharging stands before enableSleep here, while restores and the watchdog return
    // enableSleep first. The order of execution therefore must not be taken from this list.
    EXPECT_EQ(names, (std::vector<std::string_view>{"enableAdapter", "allowCharging", "enableSleep",
                                                    "ledSystem"}));
}

}  // namespace
}  // namespace tw::core
