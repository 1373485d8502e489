#include <algorithm>

#include "EngineFixture.hpp"

namespace tw::core::testing {
namespace {

std::vector<double> since(const std::vector<double>& times, double from) {
    std::vector<double> out;
    std::copy_if(times.begin(), times.end(), std::back_inserter(out),
                 [from](double t) { return t >= from; });
    return out;
}

TEST_F(EngineTest, TheLoopTicksAtOnceThenEvery30sOr1sWithLiveRefresh) {
    engine->setLiveRefresh(true);
    engine->setLiveRefresh(false);  // while not started this only stores the value
    executor.runReady();
    EXPECT_TRUE(reader->readTimes.empty());

    engine->start();
    auto firstLoop = engine->loopTask();
    engine->start();  // a second start starts no second loop
    EXPECT_TRUE(engine->isStarted());
    executor.advance(95.0);
    EXPECT_EQ(reader->readTimes, (std::vector<double>{0, 30, 60, 90}));
    EXPECT_FALSE(firstLoop.isCancelled());

    engine->setLiveRefresh(true);  // ticks at once, then every second
    executor.advance(2.5);
    EXPECT_EQ(since(reader->readTimes, 95), (std::vector<double>{95, 96, 97}));
    EXPECT_TRUE(firstLoop.isDone());

    engine->setLiveRefresh(true);  // the same value changes nothing
    executor.runReady();
    EXPECT_EQ(reader->readTimes.size(), 7u);

    engine->setLiveRefresh(false);
    executor.advance(40.0);
    EXPECT_EQ(since(reader->readTimes, 97.5), (std::vector<double>{97.5, 127.5}));

    engine->stop();
    EXPECT_FALSE(engine->isStarted());
    executor.advance(100.0);
    EXPECT_EQ(reader->readTimes.size(), 9u) << "no loop after stop";

    engine->start();  // a new loop with a first tick
    executor.advance(31.0);
    EXPECT_EQ(since(reader->readTimes, 237.5), (std::vector<double>{237.5, 267.5}));
}

// The live ticks only serve the eyes: the model spaces them out when the Mac runs fast, but never
// beyond the loop's own 30 s, nor closer than 1 s.
TEST_F(EngineTest, LiveTicksFollowTheLiveIntervalWithinOneAndThirtySeconds) {
    struct Case {
        double liveInterval;
        std::vector<double> ticks;
    };
    const Case cases[] = {
        {1, {0, 1, 2, 3, 4, 5, 6}},
        {2.5, {0, 2.5, 5}},
        {0.2, {0, 1, 2, 3, 4, 5, 6}},
        {30, {0}},
        {600, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.liveInterval);
        engine->stop();
        reader->readTimes.clear();
        const double start = executor.elapsed();
        engine->liveInterval = c.liveInterval;
        engine->setLiveRefresh(true);
        engine->start();
        executor.advance(6.5);
        std::vector<double> ticks;
        for (double t : reader->readTimes) ticks.push_back(t - start);
        EXPECT_EQ(ticks, c.ticks);
        executor.advance(30);
        EXPECT_GE(reader->readTimes.size(), c.ticks.size() + 1) << "at least every 30 s";
        engine->setLiveRefresh(false);
    }
}

TEST_F(EngineTest, ReleasingTheEngineEndsItsLoop) {
    engine->start();
    executor.advance(1.0);
    auto loop = engine->loopTask();
    std::weak_ptr<ChargeEngine> weak = engine;
    engine.reset();
    EXPECT_TRUE(weak.expired()) << "the loop does not keep the engine alive";
    executor.advance(60.0);
    EXPECT_TRUE(loop.isDone());
    EXPECT_EQ(reader->readTimes.size(), 1u);
}

TEST_F(EngineTest, WhileTheAdapterIsOffTheWaitRunsInOneSecondSlicesWithConnectorChecks) {
    makeEngine(ChargeSettings{}, inMode(ChargeMode::discharge(50)));
    enableControl();
    reader->check = ConnectorCheck{true, 2};  // the discharging light: green
    engine->start();
    executor.runReady();
    EXPECT_EQ(engine->applied().adapterDisabled, std::optional<bool>(true));
    EXPECT_TRUE(log.contains("adapter disabled → true"));

    executor.advance(3.0);
    EXPECT_EQ(reader->checkTimes, (std::vector<double>{0, 1, 2, 3}))
        << "the hardware step's check, then a slice";
    EXPECT_EQ(reader->readTimes, (std::vector<double>{0}))
        << "the switch restarted the loop without a tick";

    // A slice that finds another light puts it back.
    reader->check = ConnectorCheck{true, 4};
    hardware->take();
    executor.advance(1.0);
    EXPECT_EQ(hardware->take(), (std::vector<Call>{{"led", "green"}}));
    EXPECT_TRUE(log.contains("MagSafe light was 4 instead of 2; putting it back"));
    reader->check = ConnectorCheck{true, 2};

    // Pulling the cable ends the wait: the loop ticks within the second.
    executor.advance(0.5);
    reader->check = ConnectorCheck{false, std::nullopt};
    reader->current = ScriptedBatteryReader::onBattery(70);
    executor.advance(0.5);
    EXPECT_TRUE(log.contains("cable pulled during discharge"));
    EXPECT_EQ(since(reader->readTimes, 1), (std::vector<double>{5}))
        << "then its unplug confirmation";
    executor.advance(2.0);
    EXPECT_EQ(since(reader->readTimes, 1), (std::vector<double>{5, 5.5, 6, 6.5, 7}));
    EXPECT_TRUE(log.contains("unplugged reading during discharge: confirmed"));
    EXPECT_EQ(engine->applied().adapterDisabled, std::optional<bool>(false))
        << "on battery the adapter goes on";

    // With the adapter back on, the loop waits its 30 s without slices.
    executor.advance(20.0);
    EXPECT_TRUE(since(reader->checkTimes, 12.5).empty())
        << "no connector polling once the adapter is on";
}

TEST_F(EngineTest, ACommandThatSwitchesTheAdapterOffStartsTheWaitAfreshInSlices) {
    engine->start();
    executor.advance(10.0);  // the loop's first tick ran without hardware control
    enableControl();
    reader->check = ConnectorCheck{true, 2};
    run(engine->startDischarge(50));
    ASSERT_EQ(engine->applied().adapterDisabled, std::optional<bool>(true));
    executor.advance(31.0);
    EXPECT_EQ(reader->readTimes, (std::vector<double>{0, 10, 40}))
        << "the loop's wait began again at 10 s";
    EXPECT_EQ(since(reader->checkTimes, 10.5).front(), 11.0);
}

TEST_F(EngineTest, WithoutHardwareControlTheWaitIsNeverSliced) {
    makeEngine(ChargeSettings{}, inMode(ChargeMode::discharge(50)));
    enableControl();
    engine->start();
    executor.runReady();  // the first tick switches the adapter off; the new loop takes a 1 s slice
    engine->controlEnabled = false;
    executor.advance(31.0);
    EXPECT_EQ(reader->checkTimes, (std::vector<double>{0, 1}))
        << "only the slice that had already begun";
    EXPECT_EQ(reader->readTimes, (std::vector<double>{0, 30}));
}

TEST_F(EngineTest, ALoopTickThatSwitchesTheAdapterFinishesAndANewLoopWaitsBeforeItsFirstTick) {
    ChargeSettings settings;
    settings.automaticDischarge = true;
    makeEngine(settings, ControllerState{});
    enableControl();
    engine->start();
    executor.advance(29.0);
    auto firstLoop = engine->loopTask();

    reader->current = ScriptedBatteryReader::pluggedIn(85);  // above the limit: automatic discharge
    hardware->take();
    executor.advance(1.0);  // the loop tick at 30 s switches the adapter off
    EXPECT_EQ(
        hardware->take(),
        (std::vector<Call>{
            {"inhibit", "true"}, {"adapterOff", "true"}, {"led", "green"}, {"heartbeat", ""}}))
        << "the replaced loop's tick still finishes, heartbeat included";
    EXPECT_TRUE(firstLoop.isDone());
    EXPECT_NE(engine->loopTask().isDone(), true);
    EXPECT_TRUE(engine->settleTask().valid()) << "adapter and inhibit flipped between set values";

    executor.advance(30.0);
    EXPECT_EQ(reader->readTimes, (std::vector<double>{0, 30, 31, 32.5, 35, 60}))
        << "settle re-ticks, and the new loop's first tick a full wait after the switch";
}

}  // namespace
}  // namespace tw::core::testing
