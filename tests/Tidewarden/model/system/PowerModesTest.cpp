// The energy modes through the model: the sentence a refused or failed change leaves, the
// commands a change sends and what it publishes, and how often the modes are read.

#include <functional>

#include "Tidewarden/model/ActionErrorTest.hpp"
#include "Tidewarden/model/AppModelFixture.hpp"

namespace tw::model {
namespace {

using Calls = std::vector<std::string>;
using shared::PowerMode;

class PowerModesTest : public AppModelTest {};

// Gives the shared error check a suite of its own, so that the cases listed below run under this
// name.
class PowerModesErrorTest : public ActionErrorTest {};

TEST_P(PowerModesErrorTest, LeavesItsSentence) {
    expectItsSentence();
}

using T = ActionErrorTest;

// Puts the fake helper in the running state. A case that leaves this out gets no further than the
// sentence about installing the helper.
void running(T& t) {
    t.helper->status = HelperStatus::running("1.0");
}

// In each case the first function prepares the model and the second asks for the change; nullptr
// means that there is nothing to prepare.
INSTANTIATE_TEST_SUITE_P(
    Changes, PowerModesErrorTest,
    ::testing::Values(
        ActionErrorCase{"PowerModeWithoutHelper", nullptr,
                        [](T& t) {
                            t.model->powerModes().setPowerMode({PowerMode::low, PowerMode::low});
                        },
                        "Install the helper to change power modes."},
        ActionErrorCase{"PowerModeRefusedByTheHelper",
                        [](T& t) {
                            running(t);
                            // The helper's text reaches the user unaltered, so it is the same
                            // string as the sentence expected below.
                            t.helper->failures["powerMode"] = "pmset failed.";
                        },
                        [](T& t) {
                            t.model->powerModes().setPowerMode({PowerMode::low, PowerMode::low});
                        },
                        "pmset failed."}),
    [](const auto& info) { return info.param.name; });

TEST_F(PowerModesTest, PowerModeChangesSendOnlyWhatDiffersAndPublishWhatTheMacSays) {
    startWithControl();
    struct Case {
        std::string name;
        core::PowerModeSettings from;
        core::PowerModeSettings to;
        Calls sent;
    };
    // One target for both sources goes out as a single -a command. Otherwise each source that
    // differs gets its own, battery (-b) before adapter (-c): from automatic on both to low and
    // high, mode 1 goes to -b and then mode 2 to -c.
    const Case cases[] = {
        {"Same", {PowerMode::low, PowerMode::high}, {PowerMode::low, PowerMode::high}, {}},
        {"BothLow",
         {PowerMode::automatic, PowerMode::automatic},
         {PowerMode::low, PowerMode::low},
         {"powerMode(1, -a)"}},
        {"BatteryOnly",
         {PowerMode::automatic, PowerMode::automatic},
         {PowerMode::low, PowerMode::automatic},
         {"powerMode(1, -b)"}},
        {"Both",
         {PowerMode::automatic, PowerMode::automatic},
         {PowerMode::low, PowerMode::high},
         {"powerMode(1, -b)", "powerMode(2, -c)"}},
    };
    auto& modes = model->powerModes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The change is compared with a fresh read, not with the published modes. Before BothLow
        // those are still low and high from the case above, and the battery would seem to need no
        // change.
        modeAnswers = {c.from, c.to};  // before, and what the Mac says afterwards
        const int reads = modeReads;
        modes.setPowerMode(c.to);
        pump();
        // take() also empties the list of calls, so a case sees only its own commands.
        EXPECT_EQ(helper->take(), c.sent);
        // Holds for Same too: a change that sends nothing still reads the modes a second time.
        EXPECT_EQ(modeReads - reads, 2);
        EXPECT_EQ(modes.powerModes.get(), c.to);
    }

    // The first of two commands fails: the second is not sent, the modes are read anyway.
    helper->failures["powerMode"] = "pmset failed.";
    // The empty second answer tells the read after the failure apart from the first one and from
    // the modes asked for.
    modeAnswers = {core::PowerModeSettings{PowerMode::automatic, PowerMode::automatic},
                   std::nullopt};
    modes.setPowerMode({PowerMode::low, PowerMode::high});
    pump();
    EXPECT_EQ(helper->take(), Calls{"powerMode(1, -b)"});
    EXPECT_EQ(model->actionError.get(), "pmset failed.");
    EXPECT_EQ(modes.powerModes.get(), std::nullopt);
}

TEST_F(PowerModesTest, AChangeAskedForJustBeforeTheModelGoesSendsAndReadsNothing) {
    startWithControl();
    const int reads = modeReads;
    // This only queues the work. The model is gone before pump() lets it run, so the work has to
    // notice that before it reads or sends anything.
    model->powerModes().setPowerMode({PowerMode::low, PowerMode::low});
    model.reset();
    pump();
    EXPECT_EQ(helper->take(), Calls{});
    EXPECT_EQ(modeReads, reads);
}

TEST_F(PowerModesTest, PowerModesAreReadAtMostEvery300SecondsUnlessTheLiveViewsShow) {
    make();
    struct Step {
        double at;
        bool popover;
        bool force;
        bool reads;
    };
    // With the popover hidden, 299 s after the first read is too early and 300 s is due. The
    // forced read at 310 ignores the wait. With the popover visible, gaps of 10 and 15 s are
    // enough; once it is hidden, 340 is only 5 s after the last read and brings none.
    const Step steps[] = {
        {0, false, false, true},   {100, false, false, false}, {299, false, false, false},
        {300, false, false, true}, {310, false, true, true},   {320, true, false, true},
        {335, true, false, true},  {340, false, false, false},
    };
    auto& modes = model->powerModes();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        // Step times count from the start while advance() takes a distance, so the steps must stay
        // in ascending order.
        advance(step.at - executor.elapsed());
        router.setPopoverVisible(step.popover);
        const int before = modeReads;
        run(modes.refreshPowerModes(step.force));
        EXPECT_EQ(modeReads - before, step.reads ? 1 : 0);
    }
    EXPECT_EQ(modes.powerModes.get(), macModes);

    // A failed read clears the modes, and also waits its 300 s.
    macModes = std::nullopt;
    run(modes.refreshPowerModes(true));
    EXPECT_EQ(modes.powerModes.get(), std::nullopt);
    // The last good read was at 335, so 340 shows that the wait is counted from the failed
    // attempt.
    EXPECT_EQ(modes.powerModesReadAt(), at(340));
}

}  // namespace
}  // namespace tw::model
