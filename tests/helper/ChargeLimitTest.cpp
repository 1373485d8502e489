/*
 * Checks how the helper pauses charging with a limit, by comparing the settings sent to macOS and
 * the bytes written to the SMC. The fixtures cover three arrangements: macOS's own limit, an Intel
 * firmware limit that is lowered to pause, and an Intel Mac where that limit carries only the
 * target while switches do the pausing. A pause reads the battery level, so setLevel() comes
 * before the request it should affect, and started() comes before both. The last part is separate
 * and feeds runPMSet prepared process results.
 */
#include <string>
#include <vector>

#include "HelperFixture.hpp"
#include "platform/process/Process.hpp"
#include "platform/testing/FakeProcessRunner.hpp"

namespace tw::helper::testing {
namespace {

using Strings = std::vector<std::string>;

class MacOSLimitTest : public HelperTest {
  protected:
    MacOSLimitTest() : HelperTest("macos-limit") {}
    // Unlike takeWrites(), this list is not drained: it keeps growing through a test, so
    // expectations name every setting since the start.
    Strings sets() { return fake_->get(&FakePlatform::limitSets); }
};

// One pause (or allow) on a Mac whose charging is held by macOS's own limit.
struct LimitCase {
    std::string name;
    // Without a target no limit request is sent before the pause or allow, so the first entry in
    // sets then comes from that request itself.
    std::optional<std::uint8_t> target;
    int level;
    bool pause;
    Strings sets;  // every setting applied, in order
};
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class MacOSLimitCaseTest : public MacOSLimitTest,
                           public ::testing::WithParamInterface<LimitCase> {};

// Sends the target first, if there is one, then a single pause or allow at the given level. With
// target 80 and level 83, the target gives "limit(80)" and the pause gives "limit(83)", so
// charging is held where the battery stands and not at the target.
TEST_P(MacOSLimitCaseTest, AppliesTheSettingThatHoldsTheLevel) {
    const auto& c = GetParam();
    started();
    EXPECT_EQ(service().snapshot().backend, smc::ChargeBackend::macOSLimit);
    if (c.target) {
        ASSERT_EQ(firmwareLimit(*c.target), std::nullopt);
    }
    fake_->setLevel(c.level);
    ASSERT_EQ(inhibit(c.pause), std::nullopt);
    EXPECT_EQ(sets(), c.sets);
    // The SMC has no charging switch here: nothing but macOS's limit was used.
    EXPECT_TRUE(takeWrites().empty());
}

// At 100 a limit has nothing to hold, so the setting becomes "off". The FullTargetAllowedIsOff
// case also shows that equal settings are not repeated: the target of 100 already gives "off", and
// the allow that follows adds no second entry.
INSTANTIATE_TEST_SUITE_P(Pauses, MacOSLimitCaseTest,
                         ::testing::Values(LimitCase{.name = "HoldsTheLevelOfThePause",
                                                     .target = 80,
                                                     .level = 83,
                                                     .pause = true,
                                                     .sets = {"limit(80)", "limit(83)"}},
                                           LimitCase{.name = "PausedFullIsOff",
                                                     .target = 80,
                                                     .level = 100,
                                                     .pause = true,
                                                     .sets = {"limit(80)", "off"}},
                                           // A hold below 11 % holds nothing: the user's limit
                                           // stays (and is not sent again).
                                           LimitCase{.name = "PausedNearlyEmptyKeepsTheTarget",
                                                     .target = 80,
                                                     .level = 9,
                                                     .pause = true,
                                                     .sets = {"limit(80)"}},
                                           LimitCase{.name = "FullTargetAllowedIsOff",
                                                     .target = 100,
                                                     .level = 50,
                                                     .pause = false,
                                                     .sets = {"off"}},
                                           LimitCase{.name = "NoTargetAllowedIsOff",
                                                     .target = std::nullopt,
                                                     .level = 50,
                                                     .pause = false,
                                                     .sets = {"off"}}),
                         [](const auto& info) { return info.param.name; });

// Repeating a pause can raise the hold but not lower it. Pausing at 83 holds 83; at 81 the hold
// stays at 83 and nothing is sent; at 85 it moves up to 85. Allowing then drops the hold and sends
// the target of 80 again.
TEST_F(MacOSLimitTest, TheHoldOnlyRisesDuringOnePauseAndEndsWithIt) {
    started();
    ASSERT_EQ(firmwareLimit(80), std::nullopt);
    fake_->setLevel(83);
    ASSERT_EQ(inhibit(true), std::nullopt);
    fake_->setLevel(81);
    ASSERT_EQ(inhibit(true), std::nullopt);
    EXPECT_EQ(service().snapshot().holdLevel, 83);
    fake_->setLevel(85);
    ASSERT_EQ(inhibit(true), std::nullopt);
    ASSERT_EQ(inhibit(false), std::nullopt);
    EXPECT_EQ(sets(), (Strings{"limit(80)", "limit(83)", "limit(85)", "limit(80)"}));
    EXPECT_FALSE(service().snapshot().holdLevel.has_value());
    EXPECT_TRUE(log_.contains("macOS charge limit: limit(85)"));
}

// The pause at 70 sets "limit(70)", which gives way to "off" while the adapter is disabled. The
// battery then falls to 60, and enabling the adapter sends "limit(60)". Keeping the old hold of 70
// would let the battery charge by ten points during a pause.
TEST_F(MacOSLimitTest, AdapterOffTurnsTheLimitOffFirstAndAdapterOnBringsItBack) {
    started();
    ASSERT_EQ(firmwareLimit(80), std::nullopt);
    fake_->setLevel(70);
    ASSERT_EQ(inhibit(true), std::nullopt);
    takeWrites();
    ASSERT_EQ(adapterOff(true), std::nullopt);
    EXPECT_EQ(takeWrites(), Strings{"CHIE=08"});
    fake_->setLevel(60);
    ASSERT_EQ(adapterOff(false), std::nullopt);
    EXPECT_EQ(takeWrites(), Strings{"CHIE=00"});
    // The pause's hold starts again from the level after the discharge.
    EXPECT_EQ(sets(), (Strings{"limit(80)", "limit(70)", "off", "limit(60)"}));
}

// The failure's text reaches the caller unchanged, and appliedLimit stays empty so that the same
// request is sent again instead of being skipped as already applied. The attempt that throws
// leaves no entry in sets(), hence the single "limit(80)" at the end.
TEST_F(MacOSLimitTest, AFailedChangeIsRepliedAndTriedAgain) {
    started();
    fake_->limitThrows = "macOS refused to change its charge limit: unknown error";
    EXPECT_EQ(firmwareLimit(80), "macOS refused to change its charge limit: unknown error");
    EXPECT_FALSE(service().snapshot().appliedLimit.has_value());
    fake_->limitThrows.reset();
    EXPECT_EQ(firmwareLimit(80), std::nullopt);
    EXPECT_EQ(sets(), Strings{"limit(80)"});
}

// A plain reset hands the limit back to macOS through one restore call, and also forgets the
// applied limit, the target and the hold. Any of these left behind would describe a setting that
// is no longer in force.
TEST_F(MacOSLimitTest, RestorePutsTheUsersOwnLimitBack) {
    started();
    ASSERT_EQ(firmwareLimit(80), std::nullopt);
    ASSERT_EQ(inhibit(true), std::nullopt);
    ASSERT_EQ(reset(), std::nullopt);
    EXPECT_EQ(fake_->get(&FakePlatform::limitRestores), 1);
    auto s = service().snapshot();
    EXPECT_FALSE(s.appliedLimit.has_value());
    EXPECT_FALSE(s.limitTarget.has_value());
    EXPECT_FALSE(s.holdLevel.has_value());
}

// With keepLimit on, reset enables the adapter again but does not restore the user's limit. The
// pause still stands, so the limit that was "off" during the discharge returns as "limit(70)", the
// level having stayed at 70.
TEST_F(MacOSLimitTest, RestoreWithTheLimitKeptHoldsItThroughMacOSAgain) {
    started();
    ASSERT_EQ(keepLimit(true), std::nullopt);
    fake_->setLevel(70);
    ASSERT_EQ(inhibit(true), std::nullopt);
    ASSERT_EQ(adapterOff(true), std::nullopt);
    ASSERT_EQ(reset(), std::nullopt);
    EXPECT_EQ(fake_->get(&FakePlatform::limitRestores), 0);
    EXPECT_EQ(sets(), (Strings{"limit(70)", "off", "limit(70)"}));
    EXPECT_FALSE(switches().adapterDisabled);
}

class IntelLimitTest : public HelperTest {
  protected:
    IntelLimitTest() : HelperTest("intel-firmware-limit") {}
};

// BCLM takes the percentage as one byte, shown here in hex: 80 is 50, 65 is 41 and 20 is 14.
// Pausing writes the current level, and allowing writes the target of 80 back.
TEST_F(IntelLimitTest, PausingLowersTheFirmwareLimitToTheLevel) {
    started();
    EXPECT_TRUE(service().snapshot().pausesWithFirmwareLimit);
    EXPECT_TRUE(log_.contains("charge control: intel (pauses with BCLM)"));
    takeWrites();
    ASSERT_EQ(firmwareLimit(80), std::nullopt);
    EXPECT_EQ(takeWrites(), Strings{"BCLM=50"});
    EXPECT_TRUE(log_.contains("Intel firmware limit: 80%"));
    fake_->setLevel(65);
    ASSERT_EQ(inhibit(true), std::nullopt);
    EXPECT_EQ(takeWrites(), Strings{"BCLM=41"});
    ASSERT_EQ(inhibit(false), std::nullopt);
    EXPECT_EQ(takeWrites(), Strings{"BCLM=50"});
    // Held below the floor of the firmware limit: raised to 20.
    fake_->setLevel(15);
    // A level of 15 is under the floor, so the byte written is hex 14, which is 20, and the switch
    // state reads 20 as well.
    ASSERT_EQ(inhibit(true), std::nullopt);
    EXPECT_EQ(takeWrites(), Strings{"BCLM=14"});
    EXPECT_EQ(switches().bclm, 20);
}

// With no target to go back to, allowing writes 100 percent, hex 64. The second allow finds that
// value already applied and writes nothing.
TEST_F(IntelLimitTest, WithoutATargetAllowingMeansAFullLimit) {
    started();
    takeWrites();
    ASSERT_EQ(inhibit(false), std::nullopt);
    EXPECT_EQ(takeWrites(), Strings{"BCLM=64"});
    ASSERT_EQ(inhibit(false), std::nullopt);
    EXPECT_TRUE(takeWrites().empty());  // already applied
}

TEST_F(IntelLimitTest, RestoreLiftsTheFirmwareLimit) {
    started();
    ASSERT_EQ(firmwareLimit(60), std::nullopt);
    ASSERT_EQ(inhibit(true), std::nullopt);
    takeWrites();
    ASSERT_EQ(reset(), std::nullopt);
    // Reset must lift both the pause and the target of 60, so it goes straight to 100 percent and
    // then writes ACLC.
    EXPECT_EQ(takeWrites(), (Strings{"BCLM=64", "ACLC=00"}));
    auto s = service().snapshot();
    EXPECT_FALSE(s.intelTarget.has_value());
    // The target is gone, but the applied limit is known to be 100 and not empty, because the
    // reset wrote it.
    EXPECT_EQ(s.appliedIntelLimit, 100);
}

class IntelSwitchTest : public HelperTest {
  protected:
    IntelSwitchTest() : HelperTest("intel") {}
};

// Here the two jobs are split: BCLM holds the target, hex 4b for 75, and a pause at 60 leaves it
// alone and writes CH0B and CH0C.
TEST_F(IntelSwitchTest, FirmwareLimitIsTheTargetAndPausingUsesTheSwitches) {
    started();
    takeWrites();
    ASSERT_EQ(firmwareLimit(75), std::nullopt);
    EXPECT_EQ(takeWrites(), Strings{"BCLM=4b"});
    fake_->setLevel(60);
    ASSERT_EQ(inhibit(true), std::nullopt);
    EXPECT_EQ(takeWrites(), (Strings{"CH0B=02", "CH0C=02"}));
    ASSERT_EQ(reset(), std::nullopt);
    // Reset writes the adapter key first, then the charging switches, then the firmware limit.
    // CH0I is written although this test never disabled the adapter.
    EXPECT_EQ(takeWrites(), (Strings{"CH0I=00", "CH0B=00", "CH0C=00", "BCLM=64", "ACLC=00"}));
}

// How a run of the tool ended, and what that makes: its status, or a failure's sentence.
struct ToolRunCase {
    std::string name;
    platform::process::Result result;
    std::optional<int> status = std::nullopt;
    std::optional<std::string> sentence = std::nullopt;
};
void PrintTo(const ToolRunCase& c, std::ostream* os) {
    *os << c.name;
}

class RunPMSetTest : public ::testing::TestWithParam<ToolRunCase> {};

TEST_P(RunPMSetTest, TurnsTheRunIntoAStatusOrASentence) {
    const auto& c = GetParam();
    std::optional<platform::process::Request> seen;
    // The fake runner keeps the request and answers with the prepared result, so no real pmset
    // runs. The request is checked after both branches, which covers failing runs too.
    platform::process::FakeProcessRunner runner([&](const platform::process::Request& r) {
        seen = r;
        return c.result;
    });
    if (c.status) {
        // A nonzero exit is returned and not thrown: the Failure case expects 1 back, leaving the
        // caller to judge it.
        EXPECT_EQ(runPMSet(runner, {"-a", "powermode", "1"}), *c.status);
    } else {
        try {
            runPMSet(runner, {"-a", "powermode", "1"});
            // Reached only if runPMSet returned normally. Without this line, a case that expects a
            // failure would pass when none was thrown.
            ADD_FAILURE() << "no failure";
        } catch (const HelperFailure& e) {
            EXPECT_EQ(std::string(e.what()), *c.sentence);
        }
    }
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->executable, "/usr/bin/pmset");
    EXPECT_EQ(seen->arguments, (Strings{"-a", "powermode", "1"}));
    EXPECT_FALSE(seen->captureOutput);
    EXPECT_EQ(seen->timeout, std::chrono::seconds(10));
}

// Builds the result of a run that started and ended by itself, so that only the exit status
// varies.
platform::process::Result exitedWith(int status) {
    return {.started = true,
            .startError = "",
            .terminationStatus = status,
            .exitedNormally = true,
            .timedOut = false,
            .output = ""};
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunPMSetTest,
    ::testing::Values(ToolRunCase{.name = "Success", .result = exitedWith(0), .status = 0},
                      ToolRunCase{.name = "Failure", .result = exitedWith(1), .status = 1},
                      ToolRunCase{.name = "CouldNotStart",
                                  .result = {.started = false,
                                             .startError = "No such file or directory",
                                             .terminationStatus = -1,
                                             .exitedNormally = false,
                                             .timedOut = false,
                                             .output = ""},
                                  .sentence = "No such file or directory"},
                      // Killed with SIGTERM when the time ran out.
                      ToolRunCase{.name = "TimedOut",
                                  .result = {.started = true,
                                             .startError = "",
                                             .terminationStatus = 15,
                                             .exitedNormally = false,
                                             .timedOut = true,
                                             .output = ""},
                                  .sentence = "pmset timed out"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tw::helper::testing
