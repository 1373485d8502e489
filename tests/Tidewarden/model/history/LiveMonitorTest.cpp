#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <set>
#include <string>

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/model/history/LiveMonitor.hpp"
#include "platform/testing/FakeLibProc.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/testing/ManualRunner.hpp"
#include "support/model/FakeWindowRouter.hpp"

namespace tw::model {
namespace {

using core::AppEnergyUsage;
using Measurement = core::EnergyMonitor::Measurement;

AppEnergyUsage app(std::string id, std::int32_t pid, std::optional<double> watts, double cpu = 0,
                   std::optional<std::string> bundle = std::nullopt) {
    AppEnergyUsage u;
    u.id = id;
    u.pid = pid;
    u.name = id;
    u.bundleID = bundle ? bundle : std::optional(id);
    u.watts = watts;
    u.cpuPercent = cpu;
    u.isApp = true;
    return u;
}

// The monitor on a hand-driven main actor and background runner, with a scripted energy
// measurement: the first call primes (none), later ones answer `rows` over the time since the
// previous call.
struct LiveMonitorTest : ::testing::Test {
    platform::async::ManualExecutor mainActor;
    platform::async::ManualRunner background;
    NavigationState navigation;
    testing::FakeWindowRouter router{navigation};
    platform::desktop::WorkspaceEvents workspace;
    std::vector<AppEnergyUsage> rows;
    std::vector<double> measuredAt;  // seconds since start
    std::vector<bool> liveRefresh;
    std::set<std::int32_t> dead;
    AppPreferences preferences;
    std::vector<Notice> notices;
    std::unique_ptr<LiveMonitor> monitor;

    void SetUp() override {
        monitor = std::make_unique<LiveMonitor>(LiveMonitor::Dependencies{
            mainActor,
            background,
            router,
            workspace,
            // Holds a shared pointer, so a copy of it destroyed twice would not pass unseen.
            [this, token = std::make_shared<int>(0)](Date) -> std::optional<Measurement> {
                double at = mainActor.elapsed();
                std::optional<Measurement> out;
                if (!measuredAt.empty()) out = Measurement{rows, at - measuredAt.back()};
                measuredAt.push_back(at);
                return out;
            },
            [this](bool on) { liveRefresh.push_back(on); },
            [this] { return preferences; },
            [this](const Notice& n) { notices.push_back(n); },
            [this](std::int32_t pid) { return !dead.contains(pid); },
            4242,
            "app.tidewarden.macos",
        });
    }

    // Runs what is ready on the main actor and in the background until both are quiet.
    void pump() {
        do {
            mainActor.runReady();
        } while (background.runNext());
    }
    // Moves virtual time, letting background work finish as soon as it is started.
    void advance(double seconds) {
        const double end = mainActor.elapsed() + seconds;
        pump();
        while (auto next = mainActor.secondsToNextTimer()) {
            if (mainActor.elapsed() + *next > end + 1e-9) break;
            mainActor.advance(*next);
            pump();
        }
        mainActor.advance(end - mainActor.elapsed());
        pump();
    }
};

TEST_F(LiveMonitorTest, CadenceFollowsTheLiveViewsAndShowingThePopoverRestartsAtOnce) {
    rows = {app("org.example.editor", 10, 2.0)};
    monitor->start();
    pump();
    EXPECT_EQ(measuredAt, (std::vector<double>{0}));
    EXPECT_FALSE(monitor->energyReady.get());  // the first measurement only primes
    EXPECT_TRUE(monitor->energy.get().empty());
    EXPECT_EQ(liveRefresh, (std::vector<bool>{false}));

    advance(10);
    EXPECT_EQ(measuredAt, (std::vector<double>{0, 10}));
    EXPECT_TRUE(monitor->energyReady.get());
    ASSERT_EQ(monitor->energy.get().size(), 1u);

    advance(3);  // hidden: nothing until 20 s
    EXPECT_EQ(measuredAt.size(), 2u);
    router.setPopoverVisible(true);  // at 13 s
    pump();
    EXPECT_EQ(liveRefresh.back(), true);
    EXPECT_EQ(measuredAt.back(), 13);
    advance(3);
    EXPECT_EQ(measuredAt, (std::vector<double>{0, 10, 13, 14, 15, 16}));

    router.setPopoverVisible(false);  // restart: pass at once, throttled by 9.75 s
    advance(10);
    EXPECT_EQ(liveRefresh.back(), false);
    EXPECT_EQ(measuredAt.back(), 26);
}

TEST_F(LiveMonitorTest, RestartsBeforeStartDoNotStartALoop) {
    router.setPopoverVisible(true);
    router.openWindow("dashboard");
    pump();
    EXPECT_FALSE(monitor->loopStarted());
    EXPECT_TRUE(measuredAt.empty());
}

TEST_F(LiveMonitorTest, ThrottleKeepsMeasurementsApartAcrossRestarts) {
    router.setPopoverVisible(true);
    monitor->start();
    pump();
    advance(0.5);
    monitor->restartLoop();  // a pass 0.5 s after the measurement: no new one
    pump();
    EXPECT_EQ(measuredAt, (std::vector<double>{0}));
    advance(0.25);
    monitor->restartLoop();  // 0.75 s after: measures
    pump();
    EXPECT_EQ(measuredAt, (std::vector<double>{0, 0.75}));
}

TEST_F(LiveMonitorTest, RestartWhileAMeasurementRunsMeasuresOnce) {
    router.setPopoverVisible(true);
    monitor->start();
    mainActor.runReady();
    ASSERT_EQ(background.pending(), 1u);  // the first measurement is still running
    mainActor.advance(1);                 // long enough for the throttle
    monitor->restartLoop();
    mainActor.runReady();
    EXPECT_EQ(background.pending(), 1u);
    EXPECT_TRUE(monitor->isMeasuring());

    background.runNext();
    mainActor.runReady();
    EXPECT_FALSE(monitor->isMeasuring());
    EXPECT_EQ(measuredAt.size(), 1u);
    advance(1);  // the new loop goes on at its cadence, measuring once per pass
    EXPECT_EQ(measuredAt.size(), 2u);
    EXPECT_EQ(background.pending(), 0u);
}

TEST_F(LiveMonitorTest, OwnProcessesHelperAndExitedProcessesAreFilteredOut) {
    rows = {
        app("org.example.editor", 10, 3.0),
        app("self by pid", 4242, 2.9, 0, "other.bundle"),
        app("self by bundle", 11, 2.8, 0, "app.tidewarden.macos"),
        app("app.tidewarden.helper", 12, 2.7, 0, std::string("x")),
        app("exited", 13, 2.6),
        app("other user's", 14, 2.5),  // the probe answers EPERM: still alive
    };
    dead = {13};
    monitor->start();
    advance(10);
    std::vector<std::string> ids;
    for (const auto& u : monitor->energy.get()) ids.push_back(u.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"org.example.editor", "other user's"}));

    // The trend is of the measurement itself, helper and all, at most 12 rows with a wattage.
    auto trend = monitor->energyTrend.get().last();
    ASSERT_TRUE(trend);
    EXPECT_EQ(trend->size(), 6u);
}

TEST_F(LiveMonitorTest, TrendTakesTheFirstTwelveRowsWithAWattage) {
    for (int i = 0; i < 14; ++i) {
        rows.push_back(app("a" + std::to_string(i), 100 + i,
                           i == 3 ? std::nullopt : std::optional(20.0 - i), 50));
    }
    monitor->start();
    advance(10);
    auto trend = monitor->energyTrend.get().last();
    ASSERT_TRUE(trend);
    EXPECT_EQ(trend->size(), 11u);
    EXPECT_FALSE(trend->contains("a3"));
    EXPECT_FALSE(trend->contains("a12"));
}

// A system that reports no energy for any process leaves the processor shares, which the lists
// show; the trend then holds those, or the chart beside the lists would stay empty.
TEST_F(LiveMonitorTest, WithoutAnyWattageTheTrendHoldsProcessorShares) {
    rows = {app("busy", 100, std::nullopt, 100), app("light", 101, std::nullopt, 7)};
    monitor->start();
    advance(10);
    auto trend = monitor->energyTrend.get().last();
    ASSERT_TRUE(trend);
    EXPECT_EQ(*trend, (EnergyTrend{{"busy", 100.0}, {"light", 7.0}}));
}

TEST_F(LiveMonitorTest, TerminatedApplicationIsDroppedByKeyOrProcessId) {
    rows = {app("org.example.editor", 10, 3.0), app("app:20", 20, 2.0, 0, std::nullopt),
            app("org.example.viewer", 30, 1.0)};
    rows[1].bundleID.reset();
    monitor->start();
    advance(10);
    ASSERT_EQ(monitor->energy.get().size(), 3u);

    workspace.didTerminateApplication.emit(
        platform::apps::RunningApplication{10, std::string("org.example.editor"), {}, {}});
    workspace.didTerminateApplication.emit(platform::apps::RunningApplication{20, {}, {}, {}});
    workspace.didTerminateApplication.emit(std::nullopt);
    mainActor.runReady();
    ASSERT_EQ(monitor->energy.get().size(), 1u);
    EXPECT_EQ(monitor->energy.get()[0].id, "org.example.viewer");

    // Its history is forgotten too: the next average has only what the next measurement says.
    rows = {app("org.example.viewer", 30, 1.0)};
    advance(10);
    ASSERT_EQ(monitor->energy.get().size(), 1u);
}

TEST_F(LiveMonitorTest, AlertsOffThenOnDoNotReportWhatAlreadyCrossedTheMark) {
    rows = {app("org.example.editor", 10, 3.456)};
    preferences.energyAlerts = false;
    monitor->start();
    advance(320);
    EXPECT_TRUE(notices.empty());
    preferences.energyAlerts = true;
    advance(60);
    EXPECT_TRUE(notices.empty());
}

TEST_F(LiveMonitorTest, AlertTextsKeepTheirNumbersUnderAGermanLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE locale";
    rows = {app("Editor", 10, 3.456), app("Viewer", 11, std::nullopt, 12.4)};
    monitor->start();
    advance(320);
    std::setlocale(LC_ALL, previous.c_str());

    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].title, "Editor is using significant energy");
    EXPECT_EQ(notices[0].body,
              "It has averaged 3.5 W for 5 minutes. Quitting it will make your "
              "battery last longer.");
    EXPECT_EQ(notices[1].title, "Viewer is using significant energy");
    EXPECT_EQ(notices[1].body,
              "It has averaged 12% CPU for 5 minutes. Quitting it will make "
              "your battery last longer.");
    EXPECT_EQ(notices[1].recommendation, std::nullopt);
}

TEST_F(LiveMonitorTest, SystemSamplesOnlyWhileTheDashboardWindowIsVisible) {
    auto snapshot = [&](double at) {
        core::BatterySnapshot s;
        s.timestamp = addSeconds(mainActor.now(), at);
        s.temperatureC = 30;
        return s;
    };
    router.setPopoverVisible(true);
    monitor->ingest(snapshot(0));
    EXPECT_EQ(monitor->system.get().count(), 0u);

    router.openWindow("dashboard");
    monitor->ingest(snapshot(1));
    monitor->ingest(snapshot(2));
    EXPECT_EQ(monitor->system.get().count(), 2u);
    EXPECT_EQ(monitor->latestSystemSample()->batteryTemperatureC, 30);
    router.setWindowVisible("dashboard", false);
    monitor->ingest(snapshot(5));
    router.setWindowVisible("dashboard", true);
    monitor->ingest(snapshot(12));  // exactly 10 s: the ring goes on
    EXPECT_EQ(monitor->system.get().count(), 3u);
    monitor->ingest(snapshot(22.5));  // a longer pause starts afresh
    EXPECT_EQ(monitor->system.get().count(), 1u);
    EXPECT_EQ(monitor->system.get().capacity, 900);
}

// This machine's processes, measured by the real energy monitor, while the simulated Mac's clock
// runs `speed` times faster than this machine's: "Busy Window" keeps 45 % of one of this
// machine's cores busy and a background process 2 %.
struct MacSpeedTest : LiveMonitorTest {
    platform::proc::FakeLibProc libproc;
    std::unique_ptr<core::EnergyMonitor> energyMonitor;
    double speed = 1;
    std::vector<double> hostMeasuredAt;  // this machine's seconds handed to each measurement
    std::vector<double> liveIntervals;

    double hostSeconds() const { return mainActor.elapsed() / speed; }

    void startAt(double macSpeed) {
        speed = macSpeed;
        libproc.set(501, {"Busy Window"});
        libproc.set(502, {"indexer"});
        energyMonitor = std::make_unique<core::EnergyMonitor>(libproc);
        monitor = std::make_unique<LiveMonitor>(LiveMonitor::Dependencies{
            mainActor,
            background,
            router,
            workspace,
            [this](Date at) {
                // The processes ran on this machine's clock until now.
                const double host = hostSeconds();
                platform::proc::RusageInfo busy, indexer;
                busy.userTime = static_cast<std::uint64_t>(host * 0.45e9);
                indexer.userTime = static_cast<std::uint64_t>(host * 0.02e9);
                libproc.set(501, {"Busy Window", busy});
                libproc.set(502, {"indexer", indexer});
                hostMeasuredAt.push_back(secondsSinceReferenceDate(at));
                return energyMonitor->sample(at, [](std::int32_t pid) {
                    core::EnergyOwner owner;
                    owner.pid = pid;
                    owner.name = pid == 501 ? "Busy Window" : "indexer";
                    owner.key = pid == 501 ? "org.example.busy" : "process:indexer";
                    if (pid == 501) owner.bundleID = "org.example.busy";
                    owner.isApp = pid == 501;
                    return owner;
                });
            },
            [this](bool on) { liveRefresh.push_back(on); },
            [this] { return preferences; },
            [this](const Notice& n) { notices.push_back(n); },
            [](std::int32_t) { return true; },
            4242,
            "app.tidewarden.macos",
            [this] { return hostSeconds(); },
            [this](double seconds) { liveIntervals.push_back(seconds); },
        });
        monitor->start();
        pump();
    }
};

// A share of a processor is a share of this machine's time: at 60x the busy window is listed as at
// the real speed, in the popover and, with "Background" on, beside the background process's
// cut-off.
TEST_F(MacSpeedTest, TheEnergyListShowsTheSameProcessesAtAnyMacSpeed) {
    for (double macSpeed : {1.0, 60.0}) {
        SCOPED_TRACE(macSpeed);
        hostMeasuredAt.clear();
        preferences.includeBackgroundProcesses = true;
        router.setPopoverVisible(true);
        startAt(macSpeed);
        advance(12 * macSpeed);  // twelve seconds of this machine's time

        ASSERT_TRUE(monitor->energyReady.get());
        const auto visible = monitor->visibleEnergy();
        ASSERT_EQ(visible.size(), 1u);
        EXPECT_EQ(visible[0].name, "Busy Window");
        EXPECT_NEAR(visible[0].cpuPercent, 45, 0.5);
        ASSERT_EQ(monitor->energy.get().size(), 2u);  // the indexer is measured, under the cut
        EXPECT_NEAR(monitor->energy.get()[1].cpuPercent, 2, 0.5);
        router.setPopoverVisible(false);
        monitor.reset();
        pump();
    }
}

// How often the views' data is read follows this machine's clock: never more often than at the
// real speed, while the Mac's time still moves the engine's own loop.
TEST_F(MacSpeedTest, LivePassesAndEngineLiveTicksKeepToThisMachinesPace) {
    struct Case {
        double speed;
        double engineLiveInterval;  // Mac seconds between the engine's live ticks
        std::size_t mostPasses;     // in 6 s of this machine's time
    };
    const Case cases[] = {{1, 1, 7}, {10, 10, 9}, {60, 30, 42}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        hostMeasuredAt.clear();
        liveRefresh.clear();
        router.setPopoverVisible(true);
        startAt(c.speed);
        advance(6 * c.speed);

        EXPECT_LE(liveRefresh.size(), c.mostPasses);
        ASSERT_FALSE(liveIntervals.empty());
        EXPECT_DOUBLE_EQ(liveIntervals.back(), c.engineLiveInterval);
        EXPECT_GE(monitor->pace().speed(), c.speed * 0.99);
        EXPECT_LE(monitor->pace().speed(), c.speed * 1.01);
        // Measured about once a second of this machine's time, never closer than the throttle.
        ASSERT_GE(hostMeasuredAt.size(), 6u);
        EXPECT_LE(hostMeasuredAt.size(), 9u);
        for (std::size_t i = 1; i < hostMeasuredAt.size(); ++i) {
            EXPECT_GE(hostMeasuredAt[i] - hostMeasuredAt[i - 1],
                      LiveMonitor::visibleThrottle - 1e-9);
        }
        router.setPopoverVisible(false);
        monitor.reset();
        pump();
    }
}

// Hidden, the loop passes about every ten seconds of this machine's time at either speed: the
// pass at the start, the one that learns the Mac's speed, then one per measurement.
TEST_F(MacSpeedTest, HiddenPassesKeepToThisMachinesPace) {
    for (double macSpeed : {1.0, 60.0}) {
        SCOPED_TRACE(macSpeed);
        hostMeasuredAt.clear();
        liveRefresh.clear();
        startAt(macSpeed);
        advance(60 * macSpeed);  // a minute of this machine's time

        EXPECT_LE(liveRefresh.size(), 8u);
        EXPECT_GE(monitor->pace().speed(), macSpeed * 0.99);
        EXPECT_LE(monitor->pace().speed(), macSpeed * 1.01);
        ASSERT_GE(hostMeasuredAt.size(), 6u);
        EXPECT_LE(hostMeasuredAt.size(), 7u);
        for (std::size_t i = 1; i < hostMeasuredAt.size(); ++i) {
            EXPECT_GE(hostMeasuredAt[i] - hostMeasuredAt[i - 1],
                      LiveMonitor::hiddenThrottle - 1e-9);
        }
        monitor.reset();
        pump();
    }
}

// The pace is the Mac's running time against this machine's. A date moved forward an hour (a
// person, a time sync) at the real speed is no fast Mac: the passes, the engine's live ticks and
// the measurements go on as before, seen or hidden.
TEST_F(MacSpeedTest, ADateMovedForwardChangesNoPace) {
    for (bool seen : {true, false}) {
        SCOPED_TRACE(seen ? "seen" : "hidden");
        hostMeasuredAt.clear();
        liveIntervals.clear();
        router.setPopoverVisible(seen);
        startAt(1);
        const double interval = seen ? LiveMonitor::visibleInterval : LiveMonitor::hiddenInterval;
        advance(3 * interval);
        mainActor.shiftDate(3600);
        advance(3 * interval);

        EXPECT_DOUBLE_EQ(monitor->pace().speed(), 1);
        for (double spacing : liveIntervals) EXPECT_DOUBLE_EQ(spacing, 1);
        ASSERT_EQ(hostMeasuredAt.size(), 7u);
        for (std::size_t i = 1; i < hostMeasuredAt.size(); ++i)
            EXPECT_NEAR(hostMeasuredAt[i] - hostMeasuredAt[i - 1], interval, 1e-6);
        router.setPopoverVisible(false);
        monitor.reset();
        pump();
    }
}

TEST_F(LiveMonitorTest, ALockedScreenCountsAsHiddenAndUnlockingMeasuresAfresh) {
    auto snapshot = [&] {
        core::BatterySnapshot s;
        s.timestamp = mainActor.now();
        return s;
    };
    router.followScreenLock(workspace);
    router.setPopoverVisible(true);
    router.openWindow("dashboard");
    monitor->start();
    advance(3);
    EXPECT_EQ(measuredAt, (std::vector<double>{0, 1, 2, 3}));
    monitor->ingest(snapshot());
    EXPECT_EQ(monitor->system.get().count(), 1u);

    advance(0.5);
    workspace.screenDidLock.emit();  // at 3.5 s: the loop restarts at the hidden cadence
    pump();
    EXPECT_FALSE(router.isDashboardVisible());
    EXPECT_FALSE(navigation.dashboardOnScreen.get());
    EXPECT_EQ(liveRefresh.back(), false);
    const std::size_t passesBefore = liveRefresh.size();
    advance(20);
    EXPECT_EQ(measuredAt, (std::vector<double>{0, 1, 2, 3, 13.5, 23.5}));
    EXPECT_EQ(liveRefresh.size(), passesBefore + 2);  // passes at 13.5 and 23.5 s only
    EXPECT_EQ(std::count(liveRefresh.begin() + static_cast<long>(passesBefore) - 1,
                         liveRefresh.end(), true),
              0);
    monitor->ingest(snapshot());  // the dashboard is open, but nobody sees it
    EXPECT_EQ(monitor->system.get().count(), 1u);

    advance(1.5);
    workspace.screenDidUnlock.emit();  // at 25 s: a fresh reading at once, then every second
    pump();
    EXPECT_TRUE(navigation.dashboardOnScreen.get());
    EXPECT_EQ(liveRefresh.back(), true);
    advance(2);
    EXPECT_EQ(measuredAt, (std::vector<double>{0, 1, 2, 3, 13.5, 23.5, 25, 26, 27}));
    monitor->ingest(snapshot());
    EXPECT_EQ(monitor->system.get().last()->timestamp, mainActor.now());
}

// The overview's live charts as the whole model feeds them: the engine's live ticks at the pace
// the live monitor sets, every snapshot handed to the monitor, the battery held at its limit and
// the dashboard open. At any speed of the Mac, every window of the charts (one, five and fifteen
// minutes) has a line to draw within 20 s of this machine's time, and keeps it: the readings
// arrive as often as the pace lets them, which is no pause.
class LiveChartsAtMacSpeedTest : public AppModelTest,
                                 public ::testing::WithParamInterface<double> {};

TEST_P(LiveChartsAtMacSpeedTest, TheChartsFillAndStayFilledWhileHeld) {
    const double speed = GetParam();
    hostSeconds = [this, speed] { return executor.elapsed() / speed; };
    withHistory = false;
    reader->current = testing::ScriptedBatteryReader::pluggedIn(80);
    router.openWindow("dashboard");
    makeAndStart();
    const LiveMonitor& live = model->liveMonitor();

    advance(20 * speed);
    ASSERT_TRUE(model->engine().decision().get());
    EXPECT_TRUE(model->engine().decision().get()->status.is<core::ChargeStatus::Holding>());
    std::size_t count = live.system.get().count();
    for (int second = 20; second < 140; ++second) {
        SCOPED_TRACE(second);
        const auto& ring = live.system.get();
        const Date latest = ring.values.back().time;
        EXPECT_LE(secondsBetween(latest, executor.now()), live.liveTickSpacing() + 1e-6)
            << "the newest reading is the last tick's";
        for (double window : {60.0, 300.0, 900.0})
            EXPECT_GE(ring.points(window, latest).size(), 2u) << window << " s";
        EXPECT_GE(ring.count(), count) << "the charts started afresh";
        count = ring.count();
        advance(speed);
    }
}

INSTANTIATE_TEST_SUITE_P(MacSpeeds, LiveChartsAtMacSpeedTest, ::testing::Values(1.0, 60.0, 600.0),
                         [](const auto& info) {
                             return "x" + std::to_string(static_cast<int>(info.param));
                         });

}  // namespace
}  // namespace tw::model
