/*
 * Builds a charge engine around scripted and recording doubles and collects what it reports. SetUp
 * makes a default engine; a test that needs other settings or a saved state calls makeEngine again
 * before it enables control or ticks. The hooks append events, states and settings to vectors, so
 * a test can compare them after a run. One manual executor drives the tasks and supplies the
 * engine's clock, and it outlives the engines of a test, so time runs on from one makeEngine to
 * the next.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "core/charge/ChargeEngine.hpp"
#include "platform/Error.hpp"
#include "platform/async/Completion.hpp"
#include "platform/log/Log.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "support/core/RecordingChargeHardware.hpp"
#include "support/core/ScriptedBatteryReader.hpp"

namespace tw::core::testing {

using tw::testing::RecordingChargeHardware;
using tw::testing::ScriptedBatteryReader;
using Call = RecordingChargeHardware::Call;

inline ControllerState inMode(ChargeMode mode) {
    ControllerState state;
    state.mode = std::move(mode);
    return state;
}

// An engine on virtual time with a scripted reader and recording hardware. Nothing runs until the
// test drives the executor.
class EngineTest : public ::testing::Test {
  protected:
    EngineTest() { platform::log::setConsoleEnabled(false); }
    ~EngineTest() override { platform::log::setConsoleEnabled(true); }

    void SetUp() override { makeEngine(ChargeSettings{}, ControllerState{}); }

    // The reader and the hardware are new as well, so scripted failures and recorded calls don't
    // carry over to the next engine. The executor's time and the log do carry over.
    void makeEngine(ChargeSettings settings, ControllerState state) {
        eventBatches.clear();
        savedStates.clear();
        savedSettings.clear();
        snapshots = 0;
        reader = std::make_shared<ScriptedBatteryReader>(executor);
        hardware = std::make_shared<RecordingChargeHardware>();
        engine =
            std::make_shared<ChargeEngine>(executor, reader, hardware, std::move(settings),
                                           std::move(state), [this] { return executor.now(); });
        // Unit tests drive power-source changes by hand.
        engine->makePowerSourceObserver = [](platform::async::Executor&,
                                             PowerSourceObserver::Handler) {
            return std::unique_ptr<PowerSourceObserver>();
        };
        engine->onEvents = [this](const std::vector<ChargeEvent>& events) {
            eventBatches.push_back(events);
        };
        engine->onStateChanged = [this](const ControllerState& state) {
            savedStates.push_back(state);
        };
        engine->onSettingsChanged = [this](const ChargeSettings& settings) {
            savedSettings.push_back(settings);
        };
        engine->onSnapshot = [this](const BatterySnapshot&) { ++snapshots; };
    }

    // Starts `task` on the main actor and runs it as far as it goes without time passing.
    void run(platform::async::Task<void> task) {
        platform::async::spawn(executor, std::move(task));
        executor.runReady();
    }
    void tick() { run(engine->tick()); }

    // Hardware control on, with every step answered at once.
    void enableControl() { engine->controlEnabled = true; }

    Date at(double seconds) const { return addSeconds(start, seconds); }

    platform::async::ManualExecutor executor;
    // Initialised from the executor, so it has to be declared after it.
    const Date start = executor.now();
    std::shared_ptr<ScriptedBatteryReader> reader;
    std::shared_ptr<RecordingChargeHardware> hardware;
    std::shared_ptr<ChargeEngine> engine;
    std::vector<std::vector<ChargeEvent>> eventBatches;
    std::vector<ControllerState> savedStates;
    std::vector<ChargeSettings> savedSettings;
    int snapshots = 0;
    platform::log::Capture log;
};

}  // namespace tw::core::testing
