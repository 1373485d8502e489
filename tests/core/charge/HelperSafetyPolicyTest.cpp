#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/charge/HelperSafetyPolicy.hpp"

namespace tw::core {
namespace {

using A = SafetyAction;
using Actions = std::vector<SafetyAction>;

const Date kNow = dateFromReferenceSeconds(800000000);
Date ago(double seconds) { return addSeconds(kNow, -seconds); }

HelperSafetyPolicy policy(bool adapter, bool charging, bool sleep, bool keep = false,
                          bool dirty = false) {
    HelperSafetyPolicy p;
    p.adapterDisabled = adapter;
    p.chargingInhibited = charging;
    p.sleepDisabled = sleep;
    p.keepLimitOnDisconnect = keep;
    p.dirty = dirty;
    return p;
}

TEST(HelperSafetyPolicy, FreshPolicyNeedsNothing) {
    HelperSafetyPolicy p;
    EXPECT_EQ(p, HelperSafetyPolicy{});
    EXPECT_TRUE(p.restoreIfNeeded().empty());
    EXPECT_TRUE(p.clientGone().empty());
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

TEST(HelperSafetyPolicy, RestoreAllUndoesInOrder) {
    const std::vector<RestoreCase> cases = {
        {"everything", policy(true, true, true), {A::enableAdapter, A::enableSleep, A::allowCharging, A::ledSystem},
         false, false},
        {"chargingOnly", policy(false, true, false),
         {A::enableAdapter, A::enableSleep, A::allowCharging, A::ledSystem}, false, false},
        {"keptLimit", policy(true, true, true, true, true),
         {A::enableAdapter, A::enableSleep, A::ledSystem}, true, true},
        // A kept limit with charging not paused leaves nothing to undo later.
        {"keptLimitNothingPaused", policy(true, false, false, true, true),
         {A::enableAdapter, A::enableSleep, A::ledSystem}, false, false},
        {"cleanStillRestores", policy(false, false, false), {A::enableAdapter, A::enableSleep,
                                                             A::allowCharging, A::ledSystem},
         false, false},
    };
    for (auto c : cases) {
        c.before.pending = {A::ledSystem};
        auto p = c.before;
        EXPECT_EQ(p.restoreAll(), c.actions) << c.name;
        EXPECT_FALSE(p.adapterDisabled) << c.name;
        EXPECT_FALSE(p.sleepDisabled) << c.name;
        EXPECT_TRUE(p.pending.empty()) << c.name;
        EXPECT_EQ(p.chargingInhibited, c.chargingInhibitedAfter) << c.name;
        EXPECT_EQ(p.dirty, c.dirtyAfter) << c.name;
        EXPECT_EQ(p.keepLimitOnDisconnect, c.before.keepLimitOnDisconnect) << c.name;
    }
}

TEST(HelperSafetyPolicy, RestoreIfNeededAndClientGone) {
    struct Case {
        std::string name;
        HelperSafetyPolicy before;
        bool restores;
    };
    HelperSafetyPolicy pendingOnly;
    pendingOnly.pending = {A::enableSleep};
    const std::vector<Case> cases = {
        {"clean", policy(false, false, false), false},
        {"keepFlagAloneIsClean", policy(false, false, false, true), false},
        {"dirty", policy(false, false, false, false, true), true},
        {"adapter", policy(true, false, false), true},
        {"charging", policy(false, true, false), true},
        {"sleep", policy(false, false, true), true},
        {"pending", pendingOnly, true},
    };
    const Actions all = {A::enableAdapter, A::enableSleep, A::allowCharging, A::ledSystem};
    for (const auto& c : cases) {
        auto p = c.before;
        p.heartbeat(kNow);
        auto expected = c.before;
        expected.heartbeat(kNow);
        auto expectedActions = c.restores ? expected.restoreAll() : Actions{};
        EXPECT_EQ(p.restoreIfNeeded(), expectedActions) << c.name;
        EXPECT_EQ(p, expected) << c.name;
        EXPECT_EQ(p.lastHeartbeat, kNow) << c.name;

        auto gone = c.before;
        gone.heartbeat(kNow);
        EXPECT_EQ(gone.clientGone(), expectedActions) << c.name;
        EXPECT_EQ(gone.lastHeartbeat, std::nullopt) << c.name;
        if (c.restores) {
            EXPECT_EQ(expectedActions, all) << c.name;
        }
    }
}

TEST(HelperSafetyPolicy, KeptLimitIsRestoredAgainEachTime) {
    auto p = policy(false, true, false, true);
    const Actions kept = {A::enableAdapter, A::enableSleep, A::ledSystem};
    EXPECT_EQ(p.restoreAll(), kept);
    EXPECT_TRUE(p.chargingInhibited);
    EXPECT_TRUE(p.dirty);
    EXPECT_EQ(p.restoreIfNeeded(), kept);
    EXPECT_EQ(p.clientGone(), kept);
}

TEST(HelperSafetyPolicy, RecordKeepsFailuresForLater) {
    HelperSafetyPolicy p;
    p.record({});
    EXPECT_EQ(p, HelperSafetyPolicy{});
    p.record({A::ledSystem, A::allowCharging, A::ledSystem});
    EXPECT_EQ(p.pending, (std::set<A>{A::allowCharging, A::ledSystem}));
    EXPECT_TRUE(p.dirty);
    // Failures are retried by the watchdog, in the fixed order, and then forgotten.
    EXPECT_EQ(p.evaluate(kNow, 50, false), (Actions{A::allowCharging, A::ledSystem}));
    EXPECT_TRUE(p.pending.empty());
    EXPECT_TRUE(p.dirty);
    // Still dirty, so a restore runs even though nothing is set.
    EXPECT_FALSE(p.restoreIfNeeded().empty());
}

struct EvaluateCase {
    std::string name;
    HelperSafetyPolicy before;
    std::optional<double> heartbeatAge;  // seconds before now; none = never
    int percent;
    bool force;
    Actions actions;
    bool adapterAfter;
    bool sleepAfter;
};

TEST(HelperSafetyPolicy, EvaluateWatchdogRule) {
    HelperSafetyPolicy everythingPending = policy(true, true, true);
    everythingPending.pending = {A::ledSystem, A::allowCharging, A::enableSleep, A::enableAdapter};
    const std::vector<EvaluateCase> cases = {
        {"adapterFreshAt50", policy(true, false, false), 10, 50, false, {}, true, false},
        {"adapterAtExactly90s", policy(true, false, false), 90, 50, false, {}, true, false},
        {"adapterAt90AndAHalf", policy(true, false, false), 90.5, 50, false, {A::enableAdapter}, false,
         false},
        {"adapterNeverHeard", policy(true, false, false), std::nullopt, 50, false, {A::enableAdapter},
         false, false},
        {"adapterAtFloor", policy(true, false, false), 0, 10, false, {A::enableAdapter}, false, false},
        {"adapterAboveFloor", policy(true, false, false), 0, 11, false, {}, true, false},
        {"adapterForced", policy(true, false, false), 0, 0, true, {A::enableAdapter}, false, false},
        {"adapterForcedHighLevel", policy(true, false, false), 0, 90, true, {A::enableAdapter}, false,
         false},
        {"sleepFreshLowLevel", policy(false, false, true), 0, 5, false, {}, false, true},
        {"sleepForcedStillFresh", policy(false, false, true), 0, 0, true, {}, false, true},
        {"sleepLost", policy(false, false, true), 91, 50, false, {A::enableSleep}, false, false},
        {"bothLost", policy(true, true, true), 200, 50, false, {A::enableAdapter, A::enableSleep},
         false, false},
        {"lostLeavesChargingPause", policy(false, true, false), 200, 50, false, {}, false, false},
        {"pendingMergedInFixedOrder", everythingPending, 0, 50, false,
         {A::enableAdapter, A::enableSleep, A::allowCharging, A::ledSystem}, true, true},
        // A heartbeat far in the future means the clock was set back: liveness is unknown.
        {"clockSetBack", policy(true, false, true), -3600, 50, false,
         {A::enableAdapter, A::enableSleep}, false, false},
        {"slightlyAhead", policy(true, false, true), -30, 50, false, {}, true, true},
    };
    for (const auto& c : cases) {
        auto p = c.before;
        if (c.heartbeatAge) p.heartbeat(ago(*c.heartbeatAge));
        EXPECT_EQ(p.evaluate(kNow, c.percent, c.force), c.actions) << c.name;
        EXPECT_EQ(p.adapterDisabled, c.adapterAfter) << c.name;
        EXPECT_EQ(p.sleepDisabled, c.sleepAfter) << c.name;
        EXPECT_EQ(p.chargingInhibited, c.before.chargingInhibited) << c.name;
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
    b.record({A::allowCharging});
    EXPECT_NE(a, b);
    std::vector<std::string_view> names;
    for (auto action : kAllSafetyActions) names.push_back(caseName(action));
    EXPECT_EQ(names, (std::vector<std::string_view>{"enableAdapter", "allowCharging", "enableSleep",
                                                    "ledSystem"}));
}

}  // namespace
}  // namespace tw::core
