#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/battery/BatteryReading.hpp"
#include "core/charge/ChargeEngine.hpp"
#include "platform/Error.hpp"
#include "platform/async/Completion.hpp"
#include "platform/async/ManualExecutor.hpp"
#include "platform/log/Log.hpp"

namespace tw::core::testing {

// A reader whose answers the test scripts: `current` answers every read unless a queued answer
// (a snapshot or an error sentence) is waiting. Every read is noted with its virtual time.
class ScriptedReader final : public BatteryReading {
public:
    explicit ScriptedReader(platform::async::ManualExecutor& executor) : executor_(executor) {}

    BatterySnapshot read() override {
        readTimes.push_back(executor_.elapsed());
        if (!queued.empty()) {
            auto next = std::move(queued.front());
            queued.pop_front();
            if (auto* error = std::get_if<std::string>(&next)) throw tw::Error(*error);
            return std::get<BatterySnapshot>(next);
        }
        if (failWith) throw tw::Error(*failWith);
        auto snapshot = current;
        snapshot.timestamp = executor_.now();
        return snapshot;
    }

    std::optional<ConnectorCheck> connectorCheck() override {
        checkTimes.push_back(executor_.elapsed());
        return check;
    }

    BatterySnapshot current = pluggedIn(70);
    std::deque<std::variant<BatterySnapshot, std::string>> queued;
    std::optional<std::string> failWith;
    std::optional<ConnectorCheck> check;
    std::vector<double> readTimes;
    std::vector<double> checkTimes;

    static BatterySnapshot pluggedIn(int percent, bool charging = false) {
        BatterySnapshot s;
        s.percent = percent;
        s.rawPercent = percent;
        s.isPluggedIn = true;
        s.isCharging = charging;
        s.temperatureC = 30.0;
        s.maxCapacity = 4000;
        s.designCapacity = 4500;
        s.currentCapacity = 40 * percent;
        return s;
    }
    static BatterySnapshot onBattery(int percent) {
        auto s = pluggedIn(percent);
        s.isPluggedIn = false;
        return s;
    }

private:
    platform::async::ManualExecutor& executor_;
};

// Charge hardware that notes every operation in the order it is sent. Operations succeed at
// once, fail with a chosen sentence, or (while `holding`) wait until the test settles them, in
// any order.
class FakeHardware final : public ChargeHardware {
public:
    struct Call {
        std::string op;
        std::string value;
        bool operator==(const Call&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Call& call) {
            return out << call.op << "(" << call.value << ")";
        }
    };
    struct Pending {
        Call call;
        platform::async::Completion<void> completion;
    };

    platform::async::Task<void> setChargingInhibited(bool inhibited) override {
        return perform("inhibit", inhibited ? "true" : "false");
    }
    platform::async::Task<void> setAdapterDisabled(bool disabled) override {
        return perform("adapterOff", disabled ? "true" : "false");
    }
    platform::async::Task<void> setMagSafeLED(shared::MagSafeLEDMode mode) override {
        return perform("led", std::string(shared::caseName(mode)));
    }
    platform::async::Task<void> setSleepDisabled(bool disabled) override {
        return perform("noSleep", disabled ? "true" : "false");
    }
    platform::async::Task<void> heartbeat() override { return perform("heartbeat", ""); }
    platform::async::Task<void> setFirmwareChargeLimit(int percent) override {
        return perform("firmwareLimit", std::to_string(percent));
    }

    // Calls since the last take, then forgets them.
    std::vector<Call> take() { return std::exchange(calls, {}); }

    void resolve(std::size_t index) { pending.at(index).completion.resolve(); }
    void reject(std::size_t index, const std::string& sentence) {
        pending.at(index).completion.reject(tw::Error(sentence));
    }

    std::vector<Call> calls;
    std::map<std::string, std::string> failures;  // op -> sentence
    bool holding = false;
    std::vector<Pending> pending;

    std::map<std::string, std::string> failuresOnCall;  // op -> sentence thrown before any task exists

private:
    // Records the call; an operation listed in `failuresOnCall` throws right here, the way an
    // implementation that checks its connection before it starts any work would.
    platform::async::Task<void> perform(std::string op, std::string value) {
        Call call{op, value};
        calls.push_back(call);
        if (auto failure = failuresOnCall.find(op); failure != failuresOnCall.end()) throw tw::Error(failure->second);
        return answer(std::move(call));
    }
    platform::async::Task<void> answer(Call call) {
        const std::string& op = call.op;
        if (auto failure = failures.find(op); failure != failures.end()) throw tw::Error(failure->second);
        if (holding) {
            platform::async::Completion<void> completion;
            pending.push_back({call, completion});
            co_await completion;
        }
    }
};

using Call = FakeHardware::Call;

inline ControllerState inMode(ChargeMode mode) {
    ControllerState state;
    state.mode = std::move(mode);
    return state;
}

// An engine on virtual time with a scripted reader and fake hardware. Nothing runs until the test
// drives the executor.
class EngineTest : public ::testing::Test {
protected:
    EngineTest() { platform::log::setConsoleEnabled(false); }
    ~EngineTest() override { platform::log::setConsoleEnabled(true); }

    void SetUp() override { makeEngine(ChargeSettings{}, ControllerState{}); }

    void makeEngine(ChargeSettings settings, ControllerState state) {
        eventBatches.clear();
        savedStates.clear();
        savedSettings.clear();
        snapshots = 0;
        reader = std::make_shared<ScriptedReader>(executor);
        hardware = std::make_shared<FakeHardware>();
        engine = std::make_shared<ChargeEngine>(executor, reader, hardware, std::move(settings), std::move(state),
                                                [this] { return executor.now(); });
        // Unit tests drive power-source changes by hand.
        engine->makePowerSourceObserver = [](platform::async::Executor&, PowerSourceObserver::Handler) {
            return std::unique_ptr<PowerSourceObserver>();
        };
        engine->onEvents = [this](const std::vector<ChargeEvent>& events) { eventBatches.push_back(events); };
        engine->onStateChanged = [this](const ControllerState& state) { savedStates.push_back(state); };
        engine->onSettingsChanged = [this](const ChargeSettings& settings) { savedSettings.push_back(settings); };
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
    const Date start = executor.now();
    std::shared_ptr<ScriptedReader> reader;
    std::shared_ptr<FakeHardware> hardware;
    std::shared_ptr<ChargeEngine> engine;
    std::vector<std::vector<ChargeEvent>> eventBatches;
    std::vector<ControllerState> savedStates;
    std::vector<ChargeSettings> savedSettings;
    int snapshots = 0;
    platform::log::Capture log;
};

}  // namespace tw::core::testing
