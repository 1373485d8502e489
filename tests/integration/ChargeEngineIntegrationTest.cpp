// The charge engine on the real battery reader against the simulated Mac's daemon. The helper is
// played by a test-only charge hardware that writes the profile's SMC command set as the Mac's
// root user, as the helper does. The Mac runs on manual time and the engine on virtual time; the
// test moves both forward together, one simulated second at a time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/battery/IOKitBatteryReader.hpp"
#include "core/charge/ChargeEngine.hpp"
#include "core/charge/ChargeHardware.hpp"
#include "core/charge/PowerSourceObserver.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/iokit/PowerSources.hpp"
#include "platform/iokit/SystemPower.hpp"
#include "platform/log/Log.hpp"
#include "platform/mac/MacHardware.hpp"
#include "platform/mac/Protocol.hpp"
#include "platform/mac/Wire.hpp"
#include "platform/notify/Notify.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "smc/ChargeBackend.hpp"
#include "smc/MacChip.hpp"
#include "smc/SMCCommandSet.hpp"
#include "smc/SMCConnection.hpp"
#include "smc/SMCKeys.hpp"
#include "smc/SMCRecord.hpp"
#include "support/Subprocess.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
namespace proto = platform::mac::protocol;
using platform::async::Task;

fs::path macsimProgram() {
    const char* dir = std::getenv("TW_BINARY_DIR");
    return fs::path(dir && *dir ? dir : TW_BINARY_DIR) / "macsim" / "macsim";
}

int runMacsim(const fs::path& root, std::vector<std::string> args, std::string* output = nullptr) {
    std::vector<std::string> argv = {macsimProgram().string(), "ctl", "--root", root.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::Subprocess process(argv);
    while (auto line = process.readLine(std::chrono::seconds(20))) {
        if (output) *output += *line + "\n";
    }
    auto status = process.wait(std::chrono::seconds(20));
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Drives charging the way the helper does: the backend's SMC writes, as the Mac's root user.
class SMCWritingHardware final : public core::ChargeHardware {
  public:
    SMCWritingHardware(std::shared_ptr<smc::SMCConnection> smc, smc::MacChip chip)
        : smc_(std::move(smc)),
          backend_(smc::detectChargeBackend(*smc_, chip)),
          commands_(smc::SMCCommandSet::commands(backend_, *smc_)) {}

    Task<void> setChargingInhibited(bool inhibited) override {
        write(inhibited ? commands_.inhibitCharging : commands_.allowCharging);
        co_return;
    }
    Task<void> setAdapterDisabled(bool disabled) override {
        write(disabled ? commands_.disableAdapter : commands_.enableAdapter);
        co_return;
    }
    Task<void> setMagSafeLED(shared::MagSafeLEDMode mode) override {
        std::vector<std::uint8_t> byte{shared::rawValue(mode)};
        smc_->write(smc::SMCKeys::magSafeLED, byte);
        co_return;
    }
    Task<void> setSleepDisabled(bool disabled) override {
        if (platform::iokit::setSystemPowerSetting(platform::iokit::kSleepDisabledSetting,
                                                   disabled) != platform::iokit::kReturnSuccess) {
            throw tw::Error("Could not change the sleep setting.");
        }
        co_return;
    }
    Task<void> heartbeat() override { co_return; }
    Task<void> setFirmwareChargeLimit(int percent) override {
        std::vector<std::uint8_t> byte{static_cast<std::uint8_t>(percent)};
        smc_->write(smc::SMCKeys::firmwareChargeLimit, byte);
        co_return;
    }

    bool adapterSwitch() const { return !commands_.disableAdapter.empty(); }
    // As the application model decides it: these backends keep a firmware charge limit.
    bool keepsFirmwareLimit() const {
        return backend_ == smc::ChargeBackend::intel || backend_ == smc::ChargeBackend::macOSLimit;
    }

  private:
    void write(const std::vector<smc::SMCWrite>& writes) {
        if (writes.empty()) throw tw::Error("This Mac cannot do that.");
        for (const auto& w : writes) smc_->write(w.key, w.bytes);
    }

    std::shared_ptr<smc::SMCConnection> smc_;
    smc::ChargeBackend backend_;
    smc::SMCCommandSet commands_;
};

// Decodes in the simulated Mac's byte order: the process-wide chip is detected only once, and
// one run of this program plays Apple silicon and Intel Macs.
class ChipOrderedReading final : public smc::SMCReading {
  public:
    ChipOrderedReading(std::shared_ptr<smc::SMCConnection> connection, smc::MacChip chip)
        : connection_(std::move(connection)), chip_(chip) {}
    bool hasKey(std::string_view key) const override { return connection_->hasKey(key); }
    smc::SMCValue read(std::string_view key) const override {
        auto value = connection_->read(key);
        value.byteOrder = smc::byteOrderFor(chip_);
        return value;
    }

  private:
    std::shared_ptr<smc::SMCConnection> connection_;
    smc::MacChip chip_;
};

class ChargeEngineOnTheMac : public ::testing::Test {
  protected:
    virtual std::string profile() const { return "apple-silicon"; }

    void SetUp() override {
        platform::log::setConsoleEnabled(false);
        char pattern[] = "/tmp/twe-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        ::chmod(root.c_str(), 0755);
        ASSERT_EQ(runMacsim(root, {"init", "--profile", profile()}), 0);
        std::string output;
        ASSERT_EQ(runMacsim(root, {"start", "--manual-time"}, &output), 0) << output;
        std::ifstream pidFile(root / proto::kStateFolder / proto::kPidFileName);
        pidFile >> daemonPid;
        ASSERT_GT(daemonPid, 0);
        controlFd = platform::mac::connectUnixSocket(
            (root / proto::kStateFolder / proto::kControlSocketName).string(),
            std::chrono::seconds(10));
        platform::setMacRoot(root);
        installation.emplace(std::string(smc::kSMCServiceClass));

        const smc::MacChip chip = smc::detectMacChip();
        smcConnection = std::make_shared<smc::SMCConnection>();
        auto services = core::BatteryReaderServices::system();
        services.chip = chip;
        reader = std::make_shared<core::IOKitBatteryReader>(
            std::make_shared<ChipOrderedReading>(smcConnection, chip), false, services);
        hardware = std::make_shared<SMCWritingHardware>(smcConnection, chip);
    }

    void TearDown() override {
        engine.reset();
        hardware.reset();
        reader.reset();
        smcConnection.reset();
        installation.reset();
        platform::setMacRoot(std::nullopt);
        if (controlFd >= 0) ::close(controlFd);
        if (daemonPid > 0) {
            runMacsim(root, {"stop"});
            // Only the daemon this test started, and only if it outlived its stop.
            if (::kill(daemonPid, 0) == 0) ::kill(daemonPid, SIGKILL);
        }
        fs::remove_all(root);
        platform::log::setConsoleEnabled(true);
    }

    // One request on the control socket; answers the Mac's status after it.
    OrderedJson control(OrderedJson request) {
        platform::mac::writeFrame(controlFd, request.dump());
        auto reply = platform::mac::readFrame(controlFd);
        EXPECT_TRUE(reply.has_value());
        OrderedJson parsed = OrderedJson::parse(reply.value_or("{}"));
        EXPECT_TRUE(parsed.value("ok", false)) << parsed.dump();
        return parsed.value("status", OrderedJson::object());
    }

    void makeEngine(core::ChargeSettings settings) {
        engine = std::make_shared<core::ChargeEngine>(executor, reader, hardware, settings,
                                                      core::ControllerState{},
                                                      [this] { return executor.now(); });
        engine->controlEnabled = true;
        engine->ledSupported = smcConnection->hasKey(smc::SMCKeys::magSafeLED);
        engine->adapterSwitchSupported = hardware->adapterSwitch();
        engine->hardwareLimitSupported = hardware->keepsFirmwareLimit();
    }

    struct Sample {
        int percent;
        bool inhibited;
        bool adapterDisabled;
        bool fullyCharged;
        std::optional<int> firmwareLimit;
    };

    // Moves the Mac and the engine forward together; `each` sees the Mac after every second.
    template <class Each>
    void run(double seconds, Each each) {
        for (double t = 0; t < seconds; t += 1.0) {
            OrderedJson status = control({{"op", proto::ctl::advance}, {"seconds", 1.0}});
            executor.advance(1.0);
            // Power-source notifications arrive on the observer's own thread; let them through.
            executor.waitForPosted(std::chrono::milliseconds(0));
            const Json& switches = status["switches"];
            each(Sample{status["battery"]["percent"].get<int>(),
                        switches["chargingInhibited"].get<bool>(),
                        switches["adapterDisabled"].get<bool>(),
                        status["battery"]["fullyCharged"].get<bool>(),
                        switches["firmwareLimit"].is_number()
                            ? std::optional(switches["firmwareLimit"].get<int>())
                            : std::nullopt});
        }
    }

    // Runs until the Mac reaches `percent` (at most `limit` seconds); answers the seconds it took.
    double runUntil(int percent, double limit) {
        double took = 0;
        bool reached = false;
        while (!reached && took < limit) {
            run(1.0, [&](const Sample& s) { reached = s.percent >= percent; });
            took += 1.0;
        }
        EXPECT_TRUE(reached) << "never reached " << percent << "%";
        return took;
    }

    fs::path root;
    pid_t daemonPid = -1;
    int controlFd = -1;
    std::optional<platform::mac::MacHardwareInstallation> installation;
    platform::async::ManualExecutor executor;
    std::shared_ptr<smc::SMCConnection> smcConnection;
    std::shared_ptr<core::IOKitBatteryReader> reader;
    std::shared_ptr<SMCWritingHardware> hardware;
    std::shared_ptr<core::ChargeEngine> engine;
};

TEST_F(ChargeEngineOnTheMac, ChargesToTheLimitAndHoldsThere) {
    control({{"op", proto::ctl::level}, {"percent", 70}});
    control({{"op", proto::ctl::plug}});
    core::ChargeSettings settings;
    settings.chargeLimit = 80;
    makeEngine(settings);
    engine->start();

    runUntil(80, 3600);
    int lowest = 100;
    int highest = 0;
    bool alwaysInhibited = true;
    double second = 0;
    run(1860, [&](const Sample& s) {
        lowest = std::min(lowest, s.percent);
        highest = std::max(highest, s.percent);
        // The engine acts on its next tick (a notification or the 30 s loop); judge the hold
        // after that.
        if (++second > 60) alwaysInhibited = alwaysInhibited && s.inhibited;
    });
    EXPECT_GE(lowest, 79);
    EXPECT_LE(highest, 81);
    EXPECT_TRUE(alwaysInhibited) << "the hold keeps charging inhibited through the SMC";
    ASSERT_TRUE(engine->decision().get());
    EXPECT_EQ(engine->decision().get()->status, core::ChargeStatus::holding(80));
    EXPECT_FALSE(engine->lastError().get().has_value()) << *engine->lastError().get();

    // Unplugging reaches the engine as a power-source notification, without waiting for its loop:
    // it ticks at once and ends the hold.
    control({{"op", proto::ctl::unplug}});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine->decision().get()->status != core::ChargeStatus::onBattery() &&
           std::chrono::steady_clock::now() < deadline) {
        executor.waitForPosted(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(engine->decision().get()->status, core::ChargeStatus::onBattery());
    EXPECT_FALSE(engine->state().get().sailingHold);
}

TEST_F(ChargeEngineOnTheMac, DriftLetsTheLevelSinkToItsResumeLevelBeforeCharging) {
    control({{"op", proto::ctl::level}, {"percent", 70}});
    control({{"op", proto::ctl::plug}});
    core::ChargeSettings settings;
    settings.chargeLimit = 80;
    settings.sailingEnabled = true;
    settings.sailingLevel = 5;  // charging resumes at 75
    makeEngine(settings);
    engine->start();
    runUntil(80, 3600);
    run(60, [](const Sample&) {});

    // A load the adapter cannot carry alone: the battery helps and the level sinks.
    control({{"op", proto::ctl::load}, {"watts", 220}});
    int lowestWhileInhibited = 100;
    int highestReleased = 0;
    run(900, [&](const Sample& s) {
        if (s.inhibited)
            lowestWhileInhibited = std::min(lowestWhileInhibited, s.percent);
        else
            highestReleased = std::max(highestReleased, s.percent);
    });
    // Held through the whole Drift band (without Drift charging would resume at 78) ...
    EXPECT_LE(lowestWhileInhibited, 76);
    EXPECT_LE(highestReleased, 75) << "charging allowed only at the resume level";
    // ... and released there within one pass of the loop.
    EXPECT_GE(lowestWhileInhibited, 74);
    EXPECT_GE(highestReleased, 74);

    // With the load gone the battery charges back to the limit and holds again.
    control({{"op", proto::ctl::load}, {"watts", 8}});
    runUntil(80, 3600);
    run(300, [](const Sample&) {});
    OrderedJson status = control({{"op", proto::ctl::status}});
    EXPECT_TRUE(status["switches"]["chargingInhibited"].get<bool>());
    EXPECT_NEAR(status["battery"]["percent"].get<int>(), 80, 1);
}

TEST_F(ChargeEngineOnTheMac, PowerSourceObserverHearsPlugAndUnplugAndNothingAfterItIsGone) {
    int heard = 0;
    int witness = 0;
    auto observer = std::make_unique<core::PowerSourceObserver>(executor, [&] { ++heard; });
    EXPECT_TRUE(observer->hasSource());
    EXPECT_TRUE(observer->notifyToken().has_value());

    auto waitFor = [&](const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            executor.waitForPosted(std::chrono::milliseconds(100));
        }
        return done();
    };

    control({{"op", proto::ctl::unplug}});
    EXPECT_TRUE(waitFor([&] { return heard >= 2; })) << "once per channel, heard " << heard;
    control({{"op", proto::ctl::plug}});
    EXPECT_TRUE(waitFor([&] { return heard >= 4; })) << "heard " << heard;

    // A second observer witnesses that notifications still flow once the first is gone.
    auto second = std::make_unique<core::PowerSourceObserver>(executor, [&] { ++witness; });
    observer.reset();
    const int before = heard;
    control({{"op", proto::ctl::unplug}});
    EXPECT_TRUE(waitFor([&] { return witness >= 2; }));
    executor.runReady();
    EXPECT_EQ(heard, before);
}

// An Intel Mac (firmware limit BCLM, charging switches, adapter switch). A calibration writes
// BCLM 100 for its first four steps, so it only gets past its first step when the Mac charges
// to full under that limit, and past its fourth when it does so again.
class ChargeEngineOnAnIntelMac : public ChargeEngineOnTheMac {
  protected:
    std::string profile() const override { return "intel"; }
};

TEST_F(ChargeEngineOnAnIntelMac, ACalibrationRunsThroughAllItsStepsAndReturnsToTheLimit) {
    control({{"op", proto::ctl::level}, {"percent", 90}});
    control({{"op", proto::ctl::plug}});
    core::ChargeSettings settings;
    settings.chargeLimit = 80;
    makeEngine(settings);
    ASSERT_TRUE(engine->hardwareLimitSupported);
    ASSERT_TRUE(engine->adapterSwitchSupported);
    bool completed = false;
    bool stalled = false;
    engine->onEvents = [&](const std::vector<core::ChargeEvent>& events) {
        for (const auto& event : events) {
            completed = completed || event.is<core::ChargeEvent::CalibrationCompleted>();
            stalled = stalled || event.is<core::ChargeEvent::ChargingStalled>();
        }
    };
    engine->start();
    platform::async::spawn(executor, engine->startCalibration());

    std::vector<int> steps;
    std::vector<std::optional<int>> firmwareLimitAtEndOfStep;
    int timesFull = 0;
    bool wasFull = false;
    bool adapterWasDisabled = false;
    double seconds = 0;
    while (!completed && seconds < 10 * 3600) {
        run(1.0, [&](const Sample& s) {
            if (auto phase = engine->state().get().mode.calibrationPhase()) {
                if (steps.empty() || steps.back() != phase->step()) {
                    steps.push_back(phase->step());
                    firmwareLimitAtEndOfStep.push_back(s.firmwareLimit);
                }
                firmwareLimitAtEndOfStep.back() = s.firmwareLimit;
            }
            timesFull += s.fullyCharged && !wasFull ? 1 : 0;
            wasFull = s.fullyCharged;
            // The Mac works hard while it runs on its battery, so the two run-downs take hours
            // rather than half a day.
            if (s.adapterDisabled != adapterWasDisabled) {
                control({{"op", proto::ctl::load}, {"watts", s.adapterDisabled ? 60 : 8}});
                adapterWasDisabled = s.adapterDisabled;
            }
        });
        seconds += 1.0;
    }
    ASSERT_TRUE(completed) << "still in step " << (steps.empty() ? 0 : steps.back()) << " after "
                           << seconds << " s";
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(firmwareLimitAtEndOfStep, (std::vector<std::optional<int>>{100, 100, 100, 100, 80}));
    EXPECT_EQ(timesFull, 2) << "full before the hour at full and again after the run-down";
    EXPECT_FALSE(stalled);

    // Back to everyday charging at the limit: the adapter on, the Mac allowed to sleep again.
    run(120, [](const Sample&) {});
    Json status = control({{"op", proto::ctl::status}});
    EXPECT_TRUE(engine->state().get().mode.is<core::ChargeMode::Normal>());
    EXPECT_TRUE(engine->settings().get().lastCalibrationDate.has_value());
    EXPECT_EQ(status["switches"]["firmwareLimit"], 80);
    EXPECT_FALSE(status["switches"]["adapterDisabled"].get<bool>());
    EXPECT_FALSE(status["sleepDisabled"].get<bool>());
    EXPECT_NEAR(status["battery"]["percent"].get<int>(), 80, 1);
    EXPECT_FALSE(engine->lastError().get().has_value()) << *engine->lastError().get();
}

}  // namespace
}  // namespace tw
