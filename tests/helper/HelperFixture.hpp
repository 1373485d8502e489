/*
 * Builds one helper service whose surroundings are all under the test's control: a simulated SMC,
 * a clock that moves when told to, and a FakePlatform behind the environment's callbacks. A test
 * first plants files, faults or answers, then calls started(), sends requests through the blocking
 * wrappers such as inhibit() or led(), and finally looks at the writes, the fake's records, the
 * log or the service's snapshot. The callbacks run on the service's queues while the test runs on
 * its own thread, so FakePlatform's mutex guards what they share. Since the service is created on
 * first use, preparations have to come before that.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "helper/HelperService.hpp"
#include "macsim/smc/SimulatedSMC.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/log/Log.hpp"
#include "platform/testing/ManualClock.hpp"
#include "support/SignedMac.hpp"
#include "support/macsim/InstalledMac.hpp"

namespace tw::helper::testing {

using namespace std::chrono_literals;

// What the fake platform answers and what it was asked; shared with the service's queues.
struct FakePlatform {
    // Mutable so that the const get() can lock it too.
    mutable std::mutex mutex;
    std::optional<int> level = 50;
    std::int32_t sleepResult = 0;
    std::vector<bool> sleepCalls;
    // Statuses the power-management tool answers, in turn (0 once they run out).
    std::vector<int> pmsetStatuses;
    // When set, each run throws this text after being recorded, so the call still shows in
    // pmsetCalls and no status is used up.
    std::optional<std::string> pmsetThrows;
    std::vector<std::vector<std::string>> pmsetCalls;
    // The label of the queue each run was made on, in step with pmsetCalls; empty when it ran on
    // no queue.
    std::vector<std::string> pmsetQueues;
    std::optional<std::string> team = "TEAM123456";
    std::vector<int> exits;
    // macOS's own limit: what was set (as log lines show it), how often it was restored.
    std::vector<std::string> limitSets;
    int limitRestores = 0;
    // When set, setting and restoring the limit both throw before anything is recorded, so neither
    // limitSets nor limitRestores changes.
    std::optional<std::string> limitThrows;

    void setLevel(std::optional<int> value) {
        std::lock_guard lock(mutex);
        level = value;
    }
    // Returns a copy made under the lock, so a test can compare it while the service's queues go
    // on writing. The caller must not hold the mutex, which cannot be locked twice by one thread.
    template <class T>
    T get(T FakePlatform::*field) const {
        std::lock_guard lock(mutex);
        return this->*field;
    }
};

// One helper service on a simulated Mac, in virtual time, with a fresh Mac disk.
class HelperTest : public ::testing::Test {
  protected:
    // An empty profile leaves the Mac out altogether. Until a test fills mac_ itself, smc(),
    // switches() and takeWrites() must not be called, because they dereference it.
    explicit HelperTest(std::string_view profile = "apple-silicon") {
        if (!profile.empty()) mac_.emplace(profile);
    }

    void SetUp() override {
        platform::log::setConsoleEnabled(false);
        // Recording is turned on before a test can start the service, so the writes made during
        // start are seen as well.
        if (mac_) mac_->smc().setRecording(true);
    }
    void TearDown() override { platform::log::setConsoleEnabled(true); }

    HelperEnvironment environment() {
        HelperEnvironment env;
        env.clock = clock_;
        // The chip of whichever Mac is installed when the helper asks.
        env.chip = [this] { return mac_ ? mac_->mac.profile().chip : smc::MacChip::appleSilicon; };
        // The callbacks share ownership of the fake instead of reaching it through the fixture, so
        // its records live as long as any callback does.
        auto fake = fake_;
        env.batteryLevel = [fake] { return fake->get(&FakePlatform::level); };
        env.setSleepDisabled = [fake](bool disabled) {
            std::lock_guard lock(fake->mutex);
            fake->sleepCalls.push_back(disabled);
            return fake->sleepResult;
        };
        env.runPMSet = [fake](const std::vector<std::string>& arguments) {
            std::lock_guard lock(fake->mutex);
            fake->pmsetCalls.push_back(arguments);
            auto current = platform::dispatch::Queue::current();
            fake->pmsetQueues.push_back(current ? current->label() : "");
            if (fake->pmsetThrows) throw HelperFailure(*fake->pmsetThrows);
            // Statuses are used up from the front: {1, 0} makes the first run fail, the second
            // succeed, and later runs answer 0 too.
            if (fake->pmsetStatuses.empty()) return 0;
            int status = fake->pmsetStatuses.front();
            fake->pmsetStatuses.erase(fake->pmsetStatuses.begin());
            return status;
        };
        env.setMacOSLimit = [fake](const core::MacOSLimitSetting& setting) {
            std::lock_guard lock(fake->mutex);
            if (fake->limitThrows) throw HelperFailure(*fake->limitThrows);
            fake->limitSets.push_back(setting.description());
        };
        env.restoreMacOSLimit = [fake] {
            std::lock_guard lock(fake->mutex);
            if (fake->limitThrows) throw HelperFailure(*fake->limitThrows);
            ++fake->limitRestores;
        };
        env.ownTeamIdentifier = [fake] { return fake->get(&FakePlatform::team); };
        env.exitProcess = [fake](int status) {
            std::lock_guard lock(fake->mutex);
            fake->exits.push_back(status);
        };
        return env;
    }

    // Creates the service on the first call and returns the same one afterwards. It is not started
    // here, so a test can ask for it without triggering the work done at start.
    HelperService& service() {
        if (!service_) service_ = HelperService::create(environment());
        return *service_;
    }
    HelperService& started() {
        service().start();
        return *service_;
    }

    // Sends one request and waits for its reply.
    template <class F>
    std::optional<std::string> call(F&& send) {
        // A promise can't be copied, so it sits behind a shared pointer and the reply callback
        // stays copyable. The wait below has no time limit: a request that is not answered hangs
        // the test, and a second reply would throw because the promise is already set.
        auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
        auto answer = promise->get_future();
        send(service(),
             [promise](std::optional<std::string> reply) { promise->set_value(std::move(reply)); });
        return answer.get();
    }
    std::optional<std::string> inhibit(bool on, ConnectionId c = 1) {
        return call(
            [&](HelperService& s, Reply r) { s.setChargingInhibited(c, on, std::move(r)); });
    }
    std::optional<std::string> adapterOff(bool off, ConnectionId c = 1) {
        return call([&](HelperService& s, Reply r) { s.setAdapterDisabled(c, off, std::move(r)); });
    }
    std::optional<std::string> sleepOff(bool off, ConnectionId c = 1) {
        return call([&](HelperService& s, Reply r) { s.setSleepDisabled(c, off, std::move(r)); });
    }
    std::optional<std::string> led(std::uint8_t mode, ConnectionId c = 1) {
        return call([&](HelperService& s, Reply r) { s.setMagSafeLED(c, mode, std::move(r)); });
    }
    std::optional<std::string> beat(ConnectionId c = 1) {
        return call([&](HelperService& s, Reply r) { s.heartbeat(c, std::move(r)); });
    }
    std::optional<std::string> keepLimit(bool keep, ConnectionId c = 1) {
        return call(
            [&](HelperService& s, Reply r) { s.setKeepLimitOnDisconnect(c, keep, std::move(r)); });
    }
    std::optional<std::string> firmwareLimit(std::uint8_t percent, ConnectionId c = 1) {
        return call(
            [&](HelperService& s, Reply r) { s.setFirmwareChargeLimit(c, percent, std::move(r)); });
    }
    std::optional<std::string> reset(ConnectionId c = 1) {
        return call([&](HelperService& s, Reply r) { s.resetToSafeState(c, std::move(r)); });
    }

    // Lets the service's queue finish what was queued before.
    void drain() {
        service().queue().sync([] {});
    }
    void advance(std::chrono::milliseconds by) { clock_->advance(by); }

    macsim::SimulatedSMC& smc() { return mac_->smc(); }
    macsim::SimulatedSMC::SwitchState switches() { return smc().switchState(); }
    // The SMC writes since the last call, as "KEY=hex bytes".
    std::vector<std::string> takeWrites();

    bool exists(const std::filesystem::path& p) { return std::filesystem::exists(p); }
    std::filesystem::path macFile(std::string_view macPath);

    tw::testing::SignedMac disk_;
    std::optional<tw::testing::InstalledMac> mac_;
    std::shared_ptr<platform::dispatch::ManualClock> clock_ =
        std::make_shared<platform::dispatch::ManualClock>();
    std::shared_ptr<FakePlatform> fake_ = std::make_shared<FakePlatform>();
    platform::log::Capture log_;
    // Declared last and so released first, while the Mac, the clock and the log capture it may
    // still use exist.
    std::shared_ptr<HelperService> service_;
};

// Writes the marker files the helper reads at start.
void touch(const std::filesystem::path& file);

}  // namespace tw::helper::testing
