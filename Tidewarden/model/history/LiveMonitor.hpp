#pragma once

// The live data of the popover and the dashboard: fifteen minutes of system power samples, the
// averaged per-application energy list, the wattages of the top applications for the trend
// chart, and alerts when an application keeps using significant energy. A loop on the main actor
// measures every second while the live views are looked at and every ten seconds otherwise (a
// locked screen counts as not looked at).
//
// Those seconds are this machine's: the processes measured run on it, and a person watches on its
// clock. When the simulated Mac's clock runs faster, the loop and the charge engine's live ticks
// keep to that pace (never more often than at the Mac's real speed, as far as `loopInterval`
// lets a wait grow), while the engine's own loop keeps the Mac's time for its decisions. The
// averages and the alerts count this machine's seconds too, so the list shows the same processes
// at any speed of the Mac.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tidewarden/model/history/EnergyColorSlots.hpp"
#include "Tidewarden/model/host/HostPace.hpp"
#include "Tidewarden/model/host/WindowRouter.hpp"
#include "Tidewarden/model/notices/NotificationService.hpp"
#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "core/battery/BatterySnapshot.hpp"
#include "core/energy/EnergyAverager.hpp"
#include "core/energy/EnergyMonitor.hpp"
#include "core/live/SystemSample.hpp"
#include "core/live/TimedRing.hpp"
#include "platform/async/BlockingRunner.hpp"
#include "platform/async/Executor.hpp"
#include "platform/async/Task.hpp"
#include "platform/desktop/WorkspaceEvents.hpp"
#include "platform/observe/Published.hpp"

namespace tw::model {

// One measurement's first rows by id: their watts, or their processor shares where the system
// reports no energy for any process (core::measuresWatts).
using EnergyTrend = std::map<std::string, double>;

class LiveMonitor {
  public:
    // One measurement of per-application energy since the previous one; none for the first,
    // which only records the counters. Runs off the main actor, one call at a time. It is handed
    // the time on this machine's clock (as a date): the counters it reads are this machine's, so
    // a share of a processor is a share of this machine's seconds, however fast the Mac runs.
    using MeasureEnergy = std::function<std::optional<core::EnergyMonitor::Measurement>(Date now)>;

    struct Dependencies {
        platform::async::Executor& mainActor;
        platform::async::BlockingRunner& background;
        WindowRouter& router;
        platform::desktop::WorkspaceEvents& workspace;
        MeasureEnergy measureEnergy;
        // Sets the charge engine's live-refresh flag.
        std::function<void(bool)> setLiveRefresh;
        std::function<AppPreferences()> preferences;
        // The model's notification operation.
        std::function<void(const Notice&)> notify;
        // Whether a process still exists: signal 0 succeeds or is refused (another user's).
        std::function<bool(std::int32_t pid)> isAlive;
        std::int32_t ownPID = 0;
        std::string ownBundleID;
        // This machine's clock in seconds; none: the main actor's running time (the Mac at its
        // real speed). Any thread.
        std::function<double()> hostSeconds{};
        // Sets the Mac seconds between the charge engine's live-refresh ticks.
        std::function<void(double)> setLiveInterval{};
    };

    // Fills the process-related dependencies for this process: its pid, the application's bundle
    // identifier, a signal-0 probe, and this machine's energy measurement.
    static Dependencies systemDependencies(platform::async::Executor& mainActor,
                                           platform::async::BlockingRunner& background,
                                           WindowRouter& router,
                                           platform::desktop::WorkspaceEvents& workspace);

    explicit LiveMonitor(Dependencies dependencies);
    ~LiveMonitor();
    LiveMonitor(const LiveMonitor&) = delete;
    LiveMonitor& operator=(const LiveMonitor&) = delete;

    static constexpr int ringCapacity = 900;
    // Readings further apart than this many of the engine's live ticks tell of a pause in the
    // dashboard's visibility: the charts start afresh rather than bridge it with a line. At the
    // Mac's real speed that is 10 s, one reading a second.
    static constexpr double sampleGapTicks = 10;
    static constexpr double visibleInterval = 1;
    static constexpr double hiddenInterval = 10;
    // Measurements are kept apart by these seconds of this machine's clock.
    static constexpr double visibleThrottle = 0.75;
    static constexpr double hiddenThrottle = 9.75;

    platform::observe::Signal<> objectWillChange;
    platform::observe::Published<core::TimedRing<core::SystemSample>> system{
        core::TimedRing<core::SystemSample>(ringCapacity), &objectWillChange};
    platform::observe::Published<std::vector<core::AppEnergyUsage>> energy{{}, &objectWillChange};
    platform::observe::Published<core::TimedRing<EnergyTrend>> energyTrend{
        core::TimedRing<EnergyTrend>(ringCapacity), &objectWillChange};
    platform::observe::Published<bool> energyReady{false, &objectWillChange};

    std::optional<core::SystemSample> latestSystemSample() const;
    std::vector<core::AppEnergyUsage> visibleEnergy() const;
    // The colour slots of visibleEnergy()'s largest rows (EnergyColorSlots), the one assignment
    // the energy card and the energy chart both colour by. Each call brings it up to the list of
    // the moment; a row keeps its slot across calls while it stays among the largest.
    const EnergyColorSlots::Slots& energyColorSlots();
    std::vector<core::AppEnergyUsage> significantEnergy() const;

    // Once: watches for applications that quit, follows the router's visibility changes, and
    // starts the loop. Does nothing when the loop already runs.
    void start();
    // Replaces the loop (the old one ends at its next sleep); the new loop's first pass is now.
    void restartLoop();
    bool loopStarted() const { return loop_.valid(); }
    // Records a system sample while the dashboard window is visible and the screen unlocked.
    void ingest(const core::BatterySnapshot& snapshot);
    // Drops an application that quit from the list and the averages at once.
    void forgetTerminated(const std::optional<platform::apps::RunningApplication>& application);

    bool isMeasuring() const { return measuring_; }
    // How fast the Mac's clock runs against this machine's, as the passes saw it.
    const HostPace& pace() const { return pace_; }
    // The Mac seconds between the engine's live ticks that the last pass asked for.
    double liveTickSpacing() const { return liveTickSpacing_; }

  private:
    using Weak = std::weak_ptr<LiveMonitor*>;
    static platform::async::Task<void> loop(Weak weak);
    static platform::async::Task<void> runPass(Weak weak);
    // `now` is the Mac's date of the pass (the trend chart's time); `hostAt` this machine's
    // time of it, which the averages and the alerts count in.
    void processEnergy(const std::optional<core::EnergyMonitor::Measurement>& measurement, Date now,
                       Date hostAt);
    double hostNow() const;
    // The Mac seconds the loop waits after a pass, at the Mac's speed the passes saw: this
    // machine's second while the live views are looked at (at most the Mac's hidden interval),
    // its ten seconds otherwise (as far as `HostPace::fastestPacedSpeed` lets the wait grow).
    double loopInterval(bool visible) const;

    Dependencies deps_;
    core::EnergyAverager averager_{10};
    EnergyColorSlots colorSlots_;
    core::SignificantEnergyTracker tracker_{300, 120};
    platform::async::TaskHandle loop_;
    platform::observe::Subscription terminationObserver_;
    platform::observe::Subscription routerObserver_;
    std::optional<Date> lastSystemSample_;
    std::optional<double> lastEnergySample_;  // this machine's seconds
    bool measuring_ = false;
    HostPace pace_;
    double liveTickSpacing_ = 1;
    std::shared_ptr<LiveMonitor*> self_;
};

// "Firefox is using significant energy" with its five-minute average.
Notice energyAlert(const core::AppEnergyUsage& usage);

}  // namespace tw::model
