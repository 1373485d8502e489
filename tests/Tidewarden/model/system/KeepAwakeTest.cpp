// Keeping the Mac awake through the model: the sentence each refusal leaves, and the period a
// request sets.

#include <climits>
#include <functional>

#include "Tidewarden/model/ActionErrorTest.hpp"
#include "Tidewarden/model/AppModelFixture.hpp"

namespace tw::model {
namespace {

class KeepAwakeTest : public AppModelTest {};

// A suite of its own for the parameterized refusals; the check itself is inherited from
// ActionErrorTest.
class KeepAwakeErrorTest : public ActionErrorTest {};

TEST_P(KeepAwakeErrorTest, LeavesItsSentence) {
    expectItsSentence();
}

using T = ActionErrorTest;

// Feeds the model a battery reading at 60 percent, so it knows it is unplugged before the request
// arrives.
void onBattery(T& t) {
    t.tickWith(testing::ScriptedBatteryReader::onBattery(60));
}

// A null first step means the case needs no preparation. The case names become part of the test
// names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Requests, KeepAwakeErrorTest,
    ::testing::Values(
        ActionErrorCase{"KeepAwakeOnBatteryWithReenableOn", nullptr,
                        [](T& t) {
                            onBattery(t);
                            t.model->keepAwake().preventSleep(30);
                        },
                        "“Re-enable sleep when unplugged” is on, so sleep can’t be prevented on "
                        "battery."},
        ActionErrorCase{
            "KeepAwakeRefusedByTheSystem",
            [](T& t) {
                // Only the system-sleep assertion fails, and the system's own reason has to appear
                // at the end of the sentence.
                t.assertions.failing = {
                    platform::desktop::AssertionType::preventUserIdleSystemSleep};
            },
            [](T& t) { t.model->keepAwake().preventSleep(std::nullopt); },
            "Tidewarden couldn't keep your Mac awake. The idle inhibitor is not available."},
        ActionErrorCase{"KeepAwakeForNoMinutes", nullptr,
                        [](T& t) { t.model->keepAwake().preventSleep(0); },
                        "Keeping your Mac awake needs a period of at least one minute."}),
    [](const auto& info) { return info.param.name; });

TEST_F(KeepAwakeTest, KeepAwakeRunsForTheMinutesOrUntilStopped) {
    makeAndStart();
    struct Case {
        std::optional<int> minutes;
        std::optional<Date> until;
    };
    // Thirty minutes end at 30 * 60 = 1800 seconds.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {30, at(1800)},
        {INT_MAX, std::nullopt},  // beyond any clock: until stopped, no overflow
    };
    // The requests run on one model without stopping in between, so each must replace the last
    // period: the third has to clear the end time set by the second.
    for (const auto& c : cases) {
        model->keepAwake().preventSleep(c.minutes);
        EXPECT_TRUE(model->sleepControl().isActive.get());
        EXPECT_EQ(model->sleepControl().activeUntil.get(), c.until);
    }
    // Plugged in, the re-enable rule does not refuse.
    auto prefs = model->preferences.get();
    // With display sleep disallowed, the request must hold a display assertion too.
    prefs.allowDisplaySleepWhilePrevented = false;
    model->setPreferences(prefs);
    model->keepAwake().preventSleep(5);
    EXPECT_EQ(assertions.count(platform::desktop::AssertionType::preventUserIdleDisplaySleep), 1);
    EXPECT_EQ(model->actionError.get(), std::nullopt);
}

}  // namespace
}  // namespace tw::model
