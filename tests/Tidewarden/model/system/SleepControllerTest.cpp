/*
 * Drives the sleep controller with a clock moved by hand and fake power assertions, so that long
 * periods end at once and what is held can be counted. activate() takes a length in seconds, with
 * 0 for no end, and its second argument asks for the display to stay awake too. It returns a
 * sentence only when refused, so a false result means success. However a period ends, the
 * published state, the timer and the held assertions have to change together.
 */
#include <gtest/gtest.h>

#include "Tidewarden/model/system/SleepController.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "support/FakePowerAssertions.hpp"

namespace tw::model {
namespace {

using platform::async::ManualExecutor;
using platform::desktop::AssertionType;
using testing::FakePowerAssertions;

constexpr auto kSystem = AssertionType::preventUserIdleSystemSleep;
constexpr auto kDisplay = AssertionType::preventUserIdleDisplaySleep;

// The order of the members matters: the controller is built from the executor and the assertions,
// and releases what it holds when destroyed, so it must come after both.
struct SleepControllerTest : ::testing::Test {
    ManualExecutor executor;
    FakePowerAssertions assertions;
    SleepController controller{executor, assertions};
    int changes = 0;

    void SetUp() override {
        // Counts announcements, which lets a test tell one real change from a repeated or a
        // missing notice.
        controller.onChange = [this] { ++changes; };
    }
};

TEST_F(SleepControllerTest, TimedPeriodEndsOnTheExecutorsClock) {
    EXPECT_FALSE(controller.activate(1800, false, true));
    EXPECT_TRUE(controller.isActive.get());
    EXPECT_EQ(controller.activeUntil.get(), addSeconds(executor.now(), 1800));
    EXPECT_EQ(assertions.count(kSystem), 1);
    EXPECT_EQ(assertions.count(kDisplay), 0);  // the screens may sleep
    for (const auto& [id, held] : assertions.held) EXPECT_EQ(held.name, "Tidewarden Sleep Control");

    // The end is exact: after 1799 of the 1800 seconds the period still runs, and the next second
    // ends it.
    executor.advance(1799);
    EXPECT_TRUE(controller.isActive.get());
    executor.advance(1);
    EXPECT_FALSE(controller.isActive.get());
    EXPECT_EQ(controller.activeUntil.get(), std::nullopt);
    EXPECT_TRUE(assertions.held.empty());
    // An id of 0 stands for no assertion held.
    EXPECT_EQ(controller.systemAssertion(), 0u);
    // One notice for the start and one for the expiry.
    EXPECT_EQ(changes, 2);
}

TEST_F(SleepControllerTest, UntilStoppedReplacesATimedPeriodWithOnePairOfAssertions) {
    ASSERT_FALSE(controller.activate(1800, false, false));
    ASSERT_FALSE(controller.activate(0, true, false));

    EXPECT_TRUE(controller.isActive.get());
    EXPECT_EQ(controller.activeUntil.get(), std::nullopt);
    EXPECT_FALSE(controller.hasExpiryTimer());
    EXPECT_EQ(executor.pendingTimers(), 0u);
    // Two activations asked for a system assertion, yet one is held: replacing a period leaves
    // nothing of the old one behind.
    EXPECT_EQ(assertions.count(kSystem), 1);
    EXPECT_EQ(assertions.count(kDisplay), 1);
    // The ids kept by the controller must be those still held, or a later release would miss the
    // live assertions.
    EXPECT_EQ(assertions.held.count(controller.systemAssertion()), 1u);
    EXPECT_EQ(assertions.held.count(controller.displayAssertion()), 1u);

    executor.advance(3600);  // the old timer must not end the new period
    EXPECT_TRUE(controller.isActive.get());
    // One notice for each activate(): the replacement is not announced as a stop followed by a
    // start.
    EXPECT_EQ(changes, 2);
}

TEST_F(SleepControllerTest, DeactivatingWhenInactiveChangesNothing) {
    controller.deactivate();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(assertions.releaseCalls, 0);

    ASSERT_FALSE(controller.activate(60, false, false));
    controller.deactivate();
    controller.deactivate();
    // The activation and the first deactivate() count; the second finds nothing to end.
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(assertions.held.empty());
    EXPECT_EQ(executor.pendingTimers(), 0u);
}

TEST_F(SleepControllerTest, RefusedSystemAssertionLeavesTheControllerInactiveWithASentence) {
    assertions.failing = {kSystem};
    auto problem = controller.activate(1800, false, false);

    ASSERT_TRUE(problem);
    EXPECT_EQ(*problem,
              "Tidewarden couldn't keep your Mac awake. The idle inhibitor is not available.");
    EXPECT_FALSE(controller.isActive.get());
    EXPECT_EQ(controller.activeUntil.get(), std::nullopt);
    EXPECT_TRUE(assertions.held.empty());  // no display assertion left behind either
    EXPECT_EQ(executor.pendingTimers(), 0u);
    EXPECT_EQ(changes, 0);
}

TEST_F(SleepControllerTest, RefusalWhileActiveKeepsTheRunningPeriod) {
    ASSERT_FALSE(controller.activate(600, false, true));
    auto until = controller.activeUntil.get();
    assertions.failing = {kSystem};

    // True means that a sentence came back, so the new period was refused.
    EXPECT_TRUE(controller.activate(0, true, true));
    EXPECT_TRUE(controller.isActive.get());
    // The refused request had no end, so an unchanged end time shows that the old period was not
    // touched.
    EXPECT_EQ(controller.activeUntil.get(), until);
    EXPECT_EQ(assertions.count(kSystem), 1);
    // The old timer has to survive the refusal. Had it been cancelled before the new assertion was
    // granted, the Mac would stay awake past the 600 seconds.
    executor.advance(600);
    EXPECT_FALSE(controller.isActive.get());
    EXPECT_TRUE(assertions.held.empty());
}

TEST_F(SleepControllerTest, RefusedDisplayAssertionStillKeepsTheMacAwake) {
    assertions.failing = {kDisplay};
    // The display assertion is an extra: its refusal gives no sentence and does not stop the
    // period.
    EXPECT_FALSE(controller.activate(0, true, false));
    EXPECT_TRUE(controller.isActive.get());
    EXPECT_EQ(assertions.count(kSystem), 1);
    EXPECT_EQ(controller.displayAssertion(), 0u);
}

TEST_F(SleepControllerTest, ExpiryAfterTheControllerIsGoneDoesNothing) {
    {
        // Goes out of scope with its 10-second timer still pending, and has to release its
        // assertion on the way.
        SleepController shortLived(executor, assertions);
        ASSERT_FALSE(shortLived.activate(10, false, false));
    }
    EXPECT_TRUE(assertions.held.empty());
    executor.advance(20);  // must not touch the destroyed controller
}

TEST(SleepControllerBatteryRules, Table) {
    struct Case {
        const char* name;
        bool plugged;
        int percent;
        bool onUnplug;
        int atPercent;
        bool staysActive;
    };
    // Being plugged in overrules both rules, even at 5% with a level of 20. On battery the level
    // itself already ends the period: 21 stays active, 20 does not. A level of 0 turns that rule
    // off, so even 1% stays active.
    const Case cases[] = {
        {"plugged in, any rule", true, 5, true, 20, true},
        {"unplugged, re-enable on unplug", false, 90, true, 0, false},
        {"on battery above the level", false, 21, false, 20, true},
        {"on battery at the level", false, 20, false, 20, false},
        {"on battery below the level", false, 3, false, 20, false},
        {"level rule off", false, 1, false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor executor;
        FakePowerAssertions assertions;
        SleepController controller(executor, assertions);
        ASSERT_FALSE(controller.activate(0, true, true));
        core::BatterySnapshot snapshot;
        snapshot.isPluggedIn = c.plugged;
        snapshot.percent = c.percent;
        AppPreferences preferences;
        preferences.reenableSleepOnUnplug = c.onUnplug;
        preferences.reenableSleepAtPercent = c.atPercent;

        controller.checkBatteryRules(snapshot, preferences);
        EXPECT_EQ(controller.isActive.get(), c.staysActive);
        // A rule that ends the period must also release the assertions, not just clear the flag.
        EXPECT_EQ(assertions.held.empty(), !c.staysActive);
    }
}

TEST(SleepControllerBatteryRules, InactiveControllerIsLeftAlone) {
    ManualExecutor executor;
    FakePowerAssertions assertions;
    SleepController controller(executor, assertions);
    int changes = 0;
    controller.onChange = [&] { ++changes; };
    controller.checkBatteryRules(core::BatterySnapshot{}, AppPreferences{});
    EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace tw::model
