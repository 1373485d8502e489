#include "Tidewarden/model/history/LiveMonitor.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "core/charge/ChargeEngine.hpp"
#include "shared/HelperConstants.hpp"

namespace tw::model {

namespace async = platform::async;

namespace {

bool processIsAlive(std::int32_t pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

LiveMonitor::Dependencies LiveMonitor::systemDependencies(
    async::Executor& mainActor, async::BlockingRunner& background, WindowRouter& router,
    platform::desktop::WorkspaceEvents& workspace) {
    auto monitor = std::make_shared<core::EnergyMonitor>();
    auto measure = [monitor](Date now) {
        return monitor->sample(now, [](std::int32_t pid) { return core::resolveEnergyOwner(pid); });
    };
    return Dependencies{
        mainActor,
        background,
        router,
        workspace,
        std::move(measure),
        nullptr,
        nullptr,
        nullptr,
        processIsAlive,
        static_cast<std::int32_t>(::getpid()),
        std::string(shared::HelperConstants::appBundleIdentifier),
        steadySeconds,
    };
}

LiveMonitor::LiveMonitor(Dependencies dependencies)
    : deps_(std::move(dependencies)), self_(std::make_shared<LiveMonitor*>(this)) {
    if (!deps_.isAlive) deps_.isAlive = processIsAlive;
    if (deps_.ownBundleID.empty()) {
        deps_.ownBundleID = std::string(shared::HelperConstants::appBundleIdentifier);
    }
}

LiveMonitor::~LiveMonitor() {
    loop_.cancel();
}

std::optional<core::SystemSample> LiveMonitor::latestSystemSample() const {
    return system.get().last();
}

std::vector<core::AppEnergyUsage> LiveMonitor::visibleEnergy() const {
    bool background = deps_.preferences && deps_.preferences().includeBackgroundProcesses;
    std::vector<core::AppEnergyUsage> out;
    for (const auto& usage : energy.get()) {
        double use = usage.watts ? *usage.watts : usage.cpuPercent / 100;
        if ((usage.isApp || background) && use >= 0.05) out.push_back(usage);
    }
    return out;
}

const EnergyColorSlots::Slots& LiveMonitor::energyColorSlots() {
    return colorSlots_.update(visibleEnergy());
}

std::vector<core::AppEnergyUsage> LiveMonitor::significantEnergy() const {
    bool background = deps_.preferences && deps_.preferences().includeBackgroundProcesses;
    return core::SignificantEnergy::candidates(energy.get(), background);
}

double LiveMonitor::hostNow() const {
    return deps_.hostSeconds ? deps_.hostSeconds() : deps_.mainActor.runningSeconds();
}

double LiveMonitor::loopInterval(bool visible) const {
    // Hidden, a pass only measures for the averages and the alerts, which count this machine's
    // seconds, and a change of what is looked at restarts the loop at once.
    if (!visible) {
        return pace_.macSecondsFor(hiddenInterval, hiddenInterval,
                                   hiddenInterval * HostPace::fastestPacedSpeed);
    }
    return pace_.macSecondsFor(visibleInterval, visibleInterval, hiddenInterval);
}

void LiveMonitor::start() {
    if (loop_.valid()) return;
    terminationObserver_ = deps_.workspace.didTerminateApplication.subscribe(
        [weak = Weak(self_)](const std::optional<platform::apps::RunningApplication>& app) {
            if (auto self = weak.lock()) (*self)->forgetTerminated(app);
        });
    routerObserver_ = deps_.router.liveViewsChanged.subscribe([weak = Weak(self_)] {
        if (auto self = weak.lock()) (*self)->restartLoop();
    });
    restartLoop();
}

void LiveMonitor::restartLoop() {
    loop_.cancel();
    loop_ = async::spawn(deps_.mainActor, loop(Weak(self_)));
}

async::Task<void> LiveMonitor::loop(Weak weak) {
    while (!co_await async::isCancelled()) {
        if (weak.expired()) co_return;
        co_await runPass(weak);
        auto self = weak.lock();
        if (!self) co_return;
        double interval = (*self)->loopInterval((*self)->deps_.router.isDashboardVisible());
        self.reset();
        co_await async::sleepFor(interval);
    }
}

async::Task<void> LiveMonitor::runPass(Weak weak) {
    auto self = weak.lock();
    if (!self) co_return;
    LiveMonitor& monitor = **self;
    const Date now = monitor.deps_.mainActor.now();
    const double host = monitor.hostNow();
    // The pace is the Mac's running time against this machine's: a date moved meanwhile (by a
    // person or a time sync) is no faster Mac.
    monitor.pace_.note(monitor.deps_.mainActor.runningSeconds(), host);
    const bool visible = monitor.deps_.router.isDashboardVisible();
    // The engine's live ticks serve the eyes; its own loop interval, which its decisions need, is
    // the longest they may be apart.
    using Engine = core::ChargeEngine;
    monitor.liveTickSpacing_ = monitor.pace_.macSecondsFor(
        Engine::liveLoopInterval, Engine::liveLoopInterval, Engine::loopInterval);
    if (monitor.deps_.setLiveInterval) monitor.deps_.setLiveInterval(monitor.liveTickSpacing_);
    if (monitor.deps_.setLiveRefresh) monitor.deps_.setLiveRefresh(visible);

    // The energy monitor's counters belong to one measurement at a time: a loop restarted while
    // the previous loop still waits for its measurement skips its own.
    if (monitor.measuring_) co_return;
    // A last measurement after now is from before the clock went back; it holds nothing back.
    if (monitor.lastEnergySample_) {
        const double since = host - *monitor.lastEnergySample_;
        if (since >= 0 && since < (visible ? visibleThrottle : hiddenThrottle)) co_return;
    }
    monitor.lastEnergySample_ = host;
    monitor.measuring_ = true;
    const Date hostAt = dateFromReferenceSeconds(host);
    // Named before the await: no temporary may live across the suspension. The measurement
    // counts from this machine's time when it reads the counters.
    auto work = [measure = monitor.deps_.measureEnergy, clock = monitor.deps_.hostSeconds,
                 executor = &monitor.deps_.mainActor] {
        const double at = clock ? clock() : executor->runningSeconds();
        return measure(dateFromReferenceSeconds(at));
    };
    auto pending = async::runBlocking(monitor.deps_.background, std::move(work));
    self.reset();  // the monitor may go while the measurement runs

    std::optional<core::EnergyMonitor::Measurement> measurement;
    try {
        measurement = co_await pending;
    } catch (...) {
        // A failed walk of the process table leaves the list as it was until the next pass.
    }
    self = weak.lock();
    if (!self) co_return;
    (*self)->measuring_ = false;
    (*self)->processEnergy(measurement, now, hostAt);
}

void LiveMonitor::processEnergy(const std::optional<core::EnergyMonitor::Measurement>& measurement,
                                Date now, Date hostAt) {
    if (!measurement) return;
    averager_.add(measurement->rows, hostAt, measurement->interval);
    auto averaged = averager_.average(hostAt);

    std::vector<core::AppEnergyUsage> kept;
    for (auto& usage : averaged) {
        if (usage.pid == deps_.ownPID) continue;
        if (usage.bundleID && *usage.bundleID == deps_.ownBundleID) continue;
        if (usage.name.starts_with(shared::HelperConstants::machServiceName)) continue;
        if (!deps_.isAlive(usage.pid)) continue;
        kept.push_back(std::move(usage));
    }
    energy.set(std::move(kept));
    if (!energyReady.get()) energyReady.set(true);

    EnergyTrend trend;
    std::size_t taken = 0;
    const bool watts = core::measuresWatts(measurement->rows);
    for (const auto& usage : measurement->rows) {
        if (taken++ == 12) break;
        if (!watts) {
            trend[usage.id] = usage.cpuPercent;
        } else if (usage.watts) {
            trend[usage.id] = *usage.watts;
        }
    }
    energyTrend.modify([&](auto& ring) { ring.append(std::move(trend), now); });

    auto newly = tracker_.update(significantEnergy(), hostAt);
    if (!deps_.preferences || !deps_.notify) return;
    auto preferences = deps_.preferences();
    if (!preferences.energyAlerts || !preferences.notificationsEnabled) return;
    for (const auto& usage : newly) deps_.notify(energyAlert(usage));
}

void LiveMonitor::ingest(const core::BatterySnapshot& snapshot) {
    if (!deps_.router.isDashboardWindowSeen()) return;
    const Date at = snapshot.timestamp;
    // A gap, or a clock that went back: the chart starts afresh rather than drawing back in time.
    // A gap counts in the engine's live ticks, not in Mac seconds: when the Mac runs faster than
    // a person watches, the ticks are spaced wider (up to 30 Mac seconds at 60x), and readings
    // that arrive as often as they can must not count as a pause, or the charts never fill.
    const double longestGap =
        sampleGapTicks * std::max(liveTickSpacing_, core::ChargeEngine::liveLoopInterval);
    const bool paused = lastSystemSample_ && (at < *lastSystemSample_ ||
                                              secondsBetween(*lastSystemSample_, at) > longestGap);
    core::PowerFlow flow(snapshot);
    core::SystemSample sample{at, snapshot.temperatureC, flow.systemLoadW, flow.adapterInW,
                              flow.batteryW};
    system.modify([&](auto& ring) {
        if (paused) ring = core::TimedRing<core::SystemSample>(ring.capacity);
        ring.append(sample, at);
    });
    lastSystemSample_ = at;
}

void LiveMonitor::forgetTerminated(
    const std::optional<platform::apps::RunningApplication>& application) {
    if (!application) return;
    const std::int32_t pid = application->pid;
    std::string key = application->bundleIdentifier ? *application->bundleIdentifier
                                                    : "app:" + std::to_string(pid);
    deps_.mainActor.post([weak = Weak(self_), pid, key] {
        auto self = weak.lock();
        if (!self) return;
        LiveMonitor& monitor = **self;
        monitor.averager_.remove(key);
        auto list = monitor.energy.get();
        std::erase_if(list, [&](const auto& u) { return u.id == key || u.pid == pid; });
        if (list.size() != monitor.energy.get().size()) monitor.energy.set(std::move(list));
    });
}

Notice energyAlert(const core::AppEnergyUsage& usage) {
    std::string amount;
    if (usage.watts) {
        amount = formatOneDecimal(*usage.watts) + " W";
    } else {
        // No decimal point in "%.0f", so the process locale cannot change it.
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.0f%% CPU", usage.cpuPercent);
        amount = buffer;
    }
    return {usage.name + " is using significant energy",
            "It has averaged " + amount +
                " for 5 minutes. Quitting it will make your battery last longer.",
            std::nullopt};
}

}  // namespace tw::model
