#pragma once

// The application's model: it owns the charge engine and the feature objects (charge actions,
// helper setup, schedules, power modes, keep-awake, notices, advice, usage history, diagnostics,
// the login item, the lid lock, the preferences' upkeep), wires them to one another and to the
// services it is given, holds what several of them share (preferences, helper status, conflicts,
// hardware capabilities, the last action error), and runs the periodic work: the 15 s refresh and
// the 1800 s usage statistics.
// Everything here runs on the main actor (the executor it is given); views only read its published
// values and call its actions, never wait on it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tidewarden/model/charging/ChargeActions.hpp"
#include "Tidewarden/model/helper/HelperControl.hpp"
#include "Tidewarden/model/helper/HelperSetup.hpp"
#include "Tidewarden/model/helper/HelperStatus.hpp"
#include "Tidewarden/model/history/LiveMonitor.hpp"
#include "Tidewarden/model/history/UsageHistory.hpp"
#include "Tidewarden/model/host/AppUpdater.hpp"
#include "Tidewarden/model/host/ApplicationHost.hpp"
#include "Tidewarden/model/host/NavigationState.hpp"
#include "Tidewarden/model/host/WindowRouter.hpp"
#include "Tidewarden/model/notices/Advice.hpp"
#include "Tidewarden/model/notices/Notices.hpp"
#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "Tidewarden/model/prefs/PreferencesUpkeep.hpp"
#include "Tidewarden/model/prefs/Store.hpp"
#include "Tidewarden/model/schedule/Schedules.hpp"
#include "Tidewarden/model/system/AudioMuter.hpp"
#include "Tidewarden/model/system/Diagnostics.hpp"
#include "Tidewarden/model/system/KeepAwake.hpp"
#include "Tidewarden/model/system/LaunchAtLogin.hpp"
#include "Tidewarden/model/system/LidLock.hpp"
#include "Tidewarden/model/system/PowerModes.hpp"
#include "Tidewarden/model/system/SleepController.hpp"
#include "core/battery/BatteryReading.hpp"
#include "core/charge/ChargeEngine.hpp"
#include "core/history/HistoryStore.hpp"
#include "core/history/Recommendations.hpp"
#include "core/power/PowerModeSettings.hpp"
#include "core/time/Calendar.hpp"
#include "platform/async/BlockingRunner.hpp"
#include "platform/async/Executor.hpp"
#include "platform/async/Task.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/desktop/AudioOutput.hpp"
#include "platform/desktop/LoginItem.hpp"
#include "platform/desktop/PowerAssertions.hpp"
#include "platform/desktop/ScreenLock.hpp"
#include "platform/desktop/Trash.hpp"
#include "platform/desktop/UserNotifications.hpp"
#include "platform/desktop/WorkspaceEvents.hpp"
#include "platform/json/JsonFwd.hpp"
#include "platform/observe/Published.hpp"
#include "platform/time/Date.hpp"
#include "smc/ChargeBackend.hpp"
#include "smc/MacChip.hpp"
#include "smc/SMCReading.hpp"

namespace tw::model {

class AppModel {
  public:
    // What the model runs on and talks to. The program fills it with the real services; tests
    // with fakes. Every reference must outlive the model.
    struct Dependencies {
        platform::async::Executor& mainActor;
        platform::async::BlockingRunner& background;
        platform::defaults::UserDefaults& defaults;
        std::shared_ptr<HelperControl> helper;
        platform::desktop::PowerAssertions& powerAssertions;
        platform::desktop::AudioOutput& audioOutput;
        platform::desktop::NotificationCenter& notifications;
        platform::desktop::WorkspaceEvents& workspace;
        platform::desktop::LoginItem& loginItem;
        platform::desktop::Trash& trash;
        platform::desktop::ScreenLock& screenLock;
        ApplicationHost& host;
        WindowRouter& router;
        NavigationState& navigation;
        AppUpdater& updater;

        // This Mac's chip family.
        smc::MacChip chip = smc::MacChip::appleSilicon;
        // Opens an SMC connection (the model's own, and a fresh one for each diagnostics
        // export); none, or a throw, when it cannot be opened.
        std::function<std::shared_ptr<smc::SMCReading>()> openSMC{};
        // The battery reader over the model's SMC connection (which may be none).
        std::function<std::shared_ptr<core::BatteryReading>(std::shared_ptr<smc::SMCReading>)>
            makeReader{};
        // Opens the history database for the chip; throws when it cannot. A damaged file it set
        // aside to start afresh (HistoryStore::openSettingDamagedAside) is logged and noticed.
        std::function<std::shared_ptr<core::HistoryStore>(smc::MacChip)> openHistory{};
        // How the engine hears of power-source changes; empty for the engine's own default.
        core::ChargeEngine::ObserverFactory makePowerSourceObserver{};
        // The running charge limiters that conflict with us (sorted names).
        std::function<std::vector<std::string>()> detectConflicts{};
        // Reads the energy modes; blocks, so it runs on `background`.
        std::function<std::optional<core::PowerModeSettings>()> readPowerModes{};
        // The user's calendar, asked for each schedule check.
        std::function<core::Calendar()> calendar{};
        // This machine's clock in seconds, which paces the periodic looks at what changes at a
        // person's pace rather than the Mac's (see periodicRefresh); none: the model's own clock,
        // as when the Mac runs at its real speed.
        std::function<double()> hostSeconds{};

        // Per-application energy for the live monitor; without it the energy list stays empty.
        LiveMonitor::MeasureEnergy measureEnergy{};
        std::function<bool(std::int32_t pid)> isAlive{};
        std::int32_t ownPID = 0;
        std::string ownBundleID{};

        // What the diagnostics report says about the application and the Mac.
        std::function<std::optional<std::string>()> appVersion{};
        std::function<std::string()> hardwareModel{};
        std::function<std::string()> systemVersion{};
        std::function<std::optional<OrderedJson>()> systemInformation{};
        // Where reports go; throws when there is no such folder.
        std::function<std::filesystem::path()> downloadsFolder{};
    };

    // Fills every function of `deps` with this machine's services (the references stay the
    // caller's). On the simulated Mac the program installs the Mac's hardware first
    // (platform::mac::MacHardwareInstallation): the chip is read here, once for the process, and
    // without the Mac's SMC and settings it reads as an Intel Mac without charge control.
    static void useSystemServices(Dependencies& deps);

    // Stored limits and periods.
    static constexpr double refreshInterval = 15;
    // How long a reading passes for the battery as it is, on the model's clock. The engine reads
    // at least once a loop (30 s of the Mac's time, every second while a view shows), and a tick
    // that waits on a silent helper (6 s for each of its few requests) holds the next read back
    // by at most about another loop: three loops without a reading mean its ticks no longer read.
    // A failed read needs no wait; the 15 s refresh looks at the age.
    static constexpr double readingLifetime = 3 * core::ChargeEngine::loopInterval;
    // The share of a period that must have passed on this machine's clock for a host-paced look:
    // the Mac's timers may fire a little early against it at the real speed.
    static constexpr double hostPaceShare = 0.9;

    // The texts of refused and failed actions.

    // Builds every service and loads the stored values; the model does nothing on its own until
    // `start`.
    explicit AppModel(Dependencies dependencies);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // Told before any published value of the model, its engine or its sleep controller changes,
    // and on explicit change notices (the login item's state).
    platform::observe::Signal<> objectWillChange;

    platform::observe::Published<AppPreferences> preferences{AppPreferences{}, &objectWillChange};
    platform::observe::Published<HelperStatus> helperStatus{HelperStatus::checking(),
                                                            &objectWillChange};
    platform::observe::Published<std::vector<std::string>> conflicts{{}, &objectWillChange};
    platform::observe::Published<smc::ChargeBackend> backend{smc::ChargeBackend::unsupported,
                                                             &objectWillChange};
    platform::observe::Published<bool> hasMagSafe{false, &objectWillChange};
    platform::observe::Published<bool> canDischargePluggedIn{true, &objectWillChange};
    platform::observe::Published<std::optional<std::string>> actionError{std::nullopt,
                                                                         &objectWillChange};
    // The engine's latest battery reading no longer tells how the battery is: a later read failed
    // (the Mac stopped, the battery cannot be read), or no reading came for `readingLifetime`.
    // The views then show what they show before the first reading, and no status: the decision
    // was made on that reading, and a hold it names may be held by nobody now. The engine keeps
    // its own rules meanwhile; its next reading clears this.
    platform::observe::Published<bool> readingStale{false, &objectWillChange};

    // Services.
    core::ChargeEngine& engine() { return *engine_; }
    const std::shared_ptr<core::ChargeEngine>& enginePointer() const { return engine_; }
    HelperControl& helper() { return *helper_; }
    // The charge commands.
    ChargeActions& chargeActions() { return *chargeActions_; }
    // Installing, removing and uninstalling.
    HelperSetup& helperSetup() { return helperSetup_; }
    // Whether the application starts at login.
    LaunchAtLogin& launchAtLogin() { return launchAtLogin_; }
    // The scheduled tasks and their history.
    Schedules& schedules() { return schedules_; }
    SleepController& sleepControl() { return sleepControl_; }
    // Keeping the Mac awake on the user's request.
    KeepAwake& keepAwake() { return keepAwake_; }
    // The energy modes: read, shown and changed.
    PowerModes& powerModes() { return powerModes_; }
    // The diagnostics export.
    Diagnostics& diagnostics() { return diagnostics_; }
    Store& store() { return store_; }
    AudioMuter& audioMuter() { return audioMuter_; }
    LiveMonitor& liveMonitor() { return *liveMonitor_; }
    // Absent when the database could not be opened.
    const std::shared_ptr<core::HistoryStore>& history() const { return history_; }
    const std::shared_ptr<smc::SMCReading>& smc() const { return smc_; }
    // What views run their own work on: deferred calls into the model go to the main actor;
    // blocking queries (history) to the background runner.
    platform::async::Executor& mainActor() const { return deps_.mainActor; }
    platform::async::BlockingRunner& background() const { return deps_.background; }
    // This Mac's model identifier ("Mac15,7"); empty when it cannot be read.
    std::string hardwareModel() const;
    // Notifications: the permission, event notices and storage problems.
    Notices& notices() { return notices_; }
    // The advice shown now, and its dismissal.
    Advice& advice() { return advice_; }
    // The history samples and the usage statistics behind the advice.
    UsageHistory& usageHistory() { return usageHistory_; }
    // Resetting the preferences, and keeping them in memory when they cannot be saved.
    PreferencesUpkeep& preferencesUpkeep() { return preferencesUpkeep_; }
    bool started() const { return started_; }
    bool triedHelperUpdate() const { return triedHelperUpdate_; }

    // The helper runs (any version) and no other charge limiter does.
    bool controlAvailable() const;

    // The engine's reading and decision as the views show them: none while the reading is stale.
    const std::optional<core::BatterySnapshot>& shownSnapshot() const;
    const std::optional<core::ChargeDecision>& shownDecision() const;

    // Start-up (once; a second call does nothing).
    void start();
    void setPreferences(AppPreferences value);
    void applyAppearance();
    void detectHardware();

    // Periodic work.
    platform::async::Task<void> refresh();
    // The 15 s timer's refresh. Whether the helper answers, which other charge limiters run and
    // which energy modes a person chose change at a person's pace, however fast the Mac's clock
    // runs: so the helper's status, the conflicts and the shown modes are looked at when the
    // period has also passed on this machine's clock (every firing at the real speed; one in 60
    // at 60x), while a due calibration starts on the Mac's time. Refreshes asked for by an event or
    // an action look at everything at once. A helper that stopped answering is the exception: it
    // is looked for at every firing (see helperAway).
    platform::async::Task<void> periodicRefresh();
    // The helper's status and hardware control from it, as the refresh takes them.
    platform::async::Task<void> refreshHelperControl();
    // Control was lost because the helper stopped answering (its Mac or its launcher started
    // again): until it answers, nothing holds the limit.
    bool helperAway() const;
    // The Mac's daemon started (again): its helper is a new process that put back what it had
    // changed and holds nothing of what was sent. It is looked at now, not at the next paced
    // look, and the engine sends it everything.
    platform::async::Task<void> macStarted();
    // Restores the Mac's own charging through a helper that answers (the refresh, when another
    // charge limiter runs, and the helper's setup, before it replaces or removes the helper).
    platform::async::Task<void> resetHelperState();
    platform::async::Task<void> updateUsageStats();

    // Hands each battery reading to the features that follow it.
    void handleSnapshot(const core::BatterySnapshot& snapshot);

    // What quitting undoes; never throws.
    platform::async::Task<void> prepareForTermination();

  private:
    using Weak = std::weak_ptr<AppModel*>;
    using Operation = platform::async::Task<void> (AppModel::*)();

    // Clears one of the model's in-progress flags when the task holding it ends, unless the model
    // is gone by then: a suspended task is destroyed with whatever it waits on, which may outlive
    // the model.
    struct FlagReset {
        Weak weak;
        bool AppModel::*flag;
        ~FlagReset() {
            if (auto self = weak.lock()) (**self).*flag = false;
        }
    };

    static platform::async::Task<void> runGuarded(
        Weak weak, std::function<platform::async::Task<void>(AppModel&)> body);
    static platform::async::Task<void> timerLoop(Weak weak, double period, Operation operation);
    platform::async::Task<void> handleWake();

    void bindEngine();
    void preferencesDidChange(const AppPreferences& old);
    void registerLoginItemOnce();
    void observeWorkspace();
    void startTimer(double period, Operation operation);
    // Starts `operation` in a main-actor task of its own, unless the model is gone by then.
    void launch(Operation operation);
    void launch(std::function<platform::async::Task<void>(AppModel&)> body);
    double hostNow() const;
    // A reading arrived, a read failed, or time passed: what `readingStale` says from now on.
    void readingArrived();
    void readingLost();
    void checkReadingAge();
    Date now() const { return deps_.mainActor.now(); }

    Dependencies deps_;
    std::shared_ptr<HelperControl> helper_;
    LaunchAtLogin launchAtLogin_;
    HelperSetup helperSetup_;
    LidLock lidLock_;
    SleepController sleepControl_;
    // The store writes through this: when the preferences cannot be saved the model keeps them in
    // memory instead and says so once, rather than failing to start.
    platform::defaults::MemoryFallbackUserDefaults defaults_;
    Store store_;
    Notices notices_;
    UsageHistory usageHistory_;
    Advice advice_;
    PreferencesUpkeep preferencesUpkeep_;
    AudioMuter audioMuter_;
    KeepAwake keepAwake_;
    PowerModes powerModes_;
    Diagnostics diagnostics_;
    std::shared_ptr<smc::SMCReading> smc_;
    std::shared_ptr<core::BatteryReading> reader_;
    std::shared_ptr<core::ChargeEngine> engine_;
    std::unique_ptr<ChargeActions> chargeActions_;
    std::shared_ptr<core::HistoryStore> history_;
    std::unique_ptr<LiveMonitor> liveMonitor_;
    std::vector<platform::observe::Subscription> cancellables_;
    std::vector<platform::observe::Subscription> workspaceObservers_;
    std::vector<platform::async::TaskHandle> timers_;
    Schedules schedules_;
    bool started_ = false;
    bool triedHelperUpdate_ = false;
    // A helper was just installed: until it answers, its silence reads as starting.
    bool helperStarting_ = false;
    // Set by prepareForTermination: hardware control stays off from then on.
    bool terminating_ = false;
    std::optional<double> lastPeriodicLook_;  // this machine's clock
    std::optional<double> lastReadingAt_;     // the main actor's running seconds
    // Tasks and callbacks hold this weakly, so nothing runs for a model that is gone.
    std::shared_ptr<AppModel*> self_;
};

}  // namespace tw::model
