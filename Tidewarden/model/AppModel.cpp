/*
 * Joins the charge engine, the helper, the stored preferences and the feature objects into one
 * model, and sets the order in which they start, react and stop. The constructor wires the
 * features with callbacks, loads what was stored, creates the engine and binds to it; start() then
 * begins the timers and the first refresh. Battery readings come from the engine into
 * handleSnapshot(), which passes them on, while timers and workspace notices start tasks through
 * launch(). Those tasks find the model through a weak reference to self_, which the destructor
 * empties first.
 */
#include "Tidewarden/model/AppModel.hpp"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "Tidewarden/model/prefs/PreferenceKeys.hpp"
#include "smc/SMCKeys.hpp"

namespace tw::model {

namespace async = platform::async;

namespace {

// The model's clock is its executor's, so virtual time in tests and the Mac's clock in the
// program both reach the engine.
std::shared_ptr<smc::SMCReading> openSMCQuietly(const AppModel::Dependencies& deps) {
    if (!deps.openSMC) return nullptr;
    try {
        return deps.openSMC();
    } catch (const std::exception&) {
        // Without an SMC connection the model runs without hardware detection; nothing is shown.
        return nullptr;
    }
}

}  // namespace

// The callbacks built in this list read engine_ and liveMonitor_ only when called. Both are filled
// in later, in the constructor body, so a callback that uses them must not run before that.
AppModel::AppModel(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      helper_(deps_.helper),
      launchAtLogin_({deps_.loginItem, actionError, objectWillChange}),
      helperSetup_({
          .helper = helper_,
          .host = deps_.host,
          .trash = deps_.trash,
          .status = helperStatus,
          .actionError = actionError,
          .objectWillChange = objectWillChange,
          .refresh = [this] { return refresh(); },
          .resetHelperState = [this] { return resetHelperState(); },
          .disableControl = [this] { engine_->controlEnabled = false; },
          .leaveLoginItems =
              [this] {
                  if (launchAtLogin_.enabled()) launchAtLogin_.set(false);
              },
          .helperStarting =
              [this](bool starting) {
                  // Going to true also shows the starting status, unless it is shown already;
                  // going to false clears only the flag and leaves helperStatus as it stands.
                  helperStarting_ = starting;
                  if (starting && !helperStatus.get().is<HelperStatus::Starting>())
                      helperStatus.set(HelperStatus::starting());
              },
          .hostSeconds = [this] { return hostNow(); },
          // The live monitor's passes keep the Mac's speed as seen from this machine.
          .macSecondsFor =
              [this](double hostSeconds) {
                  return liveMonitor_->pace().macSecondsFor(
                      hostSeconds, hostSeconds, hostSeconds * HostPace::fastestPacedSpeed);
              },
      }),
      lidLock_(deps_.screenLock),
      sleepControl_(deps_.mainActor, deps_.powerAssertions),
      defaults_(deps_.defaults,
                [this](const std::string& sentence) {
                    preferencesUpkeep_.preferencesFellBackToMemory(sentence);
                }),
      store_(defaults_),
      notices_({
          .mainActor = deps_.mainActor,
          .notifications = deps_.notifications,
          .navigation = deps_.navigation,
          .router = deps_.router,
          .updater = deps_.updater,
          .preferences = preferences,
          .engine = engine_,
          .objectWillChange = objectWillChange,
      }),
      usageHistory_({
          .background = deps_.background,
          .history = history_,
          .engine = engine_,
          .now = [this] { return now(); },
          .statsUpdated = [this] { advice_.updateRecommendation(); },
      }),
      advice_({
          .engine = engine_,
          .preferences = preferences,
          .canDischargePluggedIn = canDischargePluggedIn,
          .objectWillChange = objectWillChange,
          .now = [this] { return now(); },
          .usageStats = [this]() -> const core::UsageStats& { return usageHistory_.usageStats(); },
          .setPreferences = [this](AppPreferences value) { setPreferences(std::move(value)); },
          .postNotification = [this](const Notice& notice) { notices_.postNotification(notice); },
      }),
      preferencesUpkeep_({
          .mainActor = deps_.mainActor,
          .engine = engine_,
          .setPreferences = [this](AppPreferences value) { setPreferences(std::move(value)); },
          .reportKeptInMemory =
              [this](const std::string& sentence) {
                  notices_.reportStorageProblem(Notices::preferencesInMemory(sentence));
              },
      }),
      audioMuter_(deps_.audioOutput),
      keepAwake_({
          .sleepControl = sleepControl_,
          .preferences = preferences,
          .actionError = actionError,
          .onBattery =
              [this] {
                  const auto& snapshot = engine_->snapshot().get();
                  return snapshot && !snapshot->isPluggedIn;
              },
          .controllerKeepsAwake =
              [this] {
                  const auto& decision = engine_->decision().get();
                  return decision && decision->keepAwake;
              },
      }),
      powerModes_({
          .mainActor = deps_.mainActor,
          .background = deps_.background,
          .helper = helper_,
          .actionError = actionError,
          .objectWillChange = objectWillChange,
          .readPowerModes = deps_.readPowerModes,
          .controlAvailable = [this] { return controlAvailable(); },
          .isDashboardVisible = [this] { return deps_.router.isDashboardVisible(); },
          .hostSeconds = [this] { return hostNow(); },
          .hostPaceShare = hostPaceShare,
      }),
      diagnostics_({
          .appVersion = deps_.appVersion,
          .hardwareModel = deps_.hardwareModel,
          .chip = deps_.chip,
          .systemVersion = deps_.systemVersion,
          .systemInformation = deps_.systemInformation,
          .openSMC = deps_.openSMC,
          .downloadsFolder = deps_.downloadsFolder,
          .calendar = deps_.calendar,
          .backend = backend,
          .helperStatus = helperStatus,
          .conflicts = conflicts,
          .settings = [this] { return engine_->settings().get(); },
          .snapshot = [this] { return engine_->snapshot().get(); },
          .history = [this] { return history_.get(); },
          .now = [this] { return now(); },
      }),
      schedules_({
          .mainActor = deps_.mainActor,
          .store = store_,
          .preferences = preferences,
          .canDischargePluggedIn = canDischargePluggedIn,
          .actionError = actionError,
          .objectWillChange = objectWillChange,
          .calendar = deps_.calendar,
          .calibrating =
              [this] { return engine_->state().get().mode.is<core::ChargeMode::Calibration>(); },
          .controlAvailable = [this] { return controlAvailable(); },
          .powerModesNeedHelperText = PowerModes::powerModesNeedHelperText,
          .actions =
              {
                  .setChargeLimit = [this](int limit) { return engine_->setChargeLimit(limit); },
                  .startTopUp = [this] { return engine_->startTopUp(); },
                  .startDischarge = [this](int target) { return engine_->startDischarge(target); },
                  .startCalibration = [this] { return engine_->startCalibration(); },
                  .pauseCharging = [this] { return engine_->pauseCharging(); },
                  .setPowerMode =
                      [this](core::PowerModeSettings target) { powerModes_.setPowerMode(target); },
              },
      }),
      self_(std::make_shared<AppModel*>(this)) {
    if (!helper_) throw std::invalid_argument("The application model needs a helper.");

    // The SMC connection comes first because the reader is made from it. smc_ may be null here and
    // the model still starts, but a missing reader ends the construction.
    smc_ = openSMCQuietly(deps_);
    reader_ = deps_.makeReader ? deps_.makeReader(smc_) : nullptr;
    if (!reader_) throw std::invalid_argument("The application model needs a battery reader.");

    // Loaded before the engine exists, because the engine takes over its settings and state in its
    // constructor.
    auto settings = store_.load(PreferenceKey::chargeSettings, core::ChargeSettings{});
    auto state = store_.load(PreferenceKey::controllerState, core::ControllerState{});
    auto& executor = deps_.mainActor;
    engine_ = std::make_shared<core::ChargeEngine>(executor, reader_, nullptr, std::move(settings),
                                                   std::move(state),
                                                   [&executor] { return executor.now(); });
    if (deps_.makePowerSourceObserver)
        engine_->makePowerSourceObserver = deps_.makePowerSourceObserver;
    chargeActions_ = std::make_unique<ChargeActions>(ChargeActions::Dependencies{
        .mainActor = deps_.mainActor,
        .engine = *engine_,
        .helper = helper_,
        .store = store_,
        .canDischargePluggedIn = canDischargePluggedIn,
        .actionError = actionError,
        .controlAvailable = [this] { return controlAvailable(); },
    });

    history_ = openBatteryHistory(deps_.openHistory, deps_.chip, [this](Notice notice) {
        notices_.reportStorageProblem(std::move(notice));
    });

    auto loaded = store_.load(PreferenceKey::preferences, AppPreferences{});
    if (loaded.introduceNewWidgets()) store_.savePreferences(loaded, PreferenceKey::preferences);
    // Set directly instead of through setPreferences(), so loading neither saves again nor applies
    // the appearance; start() applies it later.
    preferences.set(std::move(loaded));

    schedules_.load();
    defaults_.remove(PreferenceKey::notifications);

    // self_ shares a pointer to the model, not the model itself. A successful lock shows that the
    // destructor has not yet emptied self_, but it does not keep the model alive, so the pointer
    // is not to be stored beyond the call.
    Weak weak = self_;
    LiveMonitor::Dependencies live{
        deps_.mainActor,
        deps_.background,
        deps_.router,
        deps_.workspace,
        deps_.measureEnergy,
        [weak](bool on) {
            if (auto self = weak.lock()) (*self)->engine_->setLiveRefresh(on);
        },
        [weak] {
            auto self = weak.lock();
            return self ? (*self)->preferences.get() : AppPreferences{};
        },
        [weak](const Notice& notice) {
            if (auto self = weak.lock()) (*self)->notices_.postNotification(notice);
        },
        deps_.isAlive,
        deps_.ownPID,
        deps_.ownBundleID,
        deps_.hostSeconds,
        [weak](double seconds) {
            if (auto self = weak.lock()) (*self)->engine_->liveInterval = seconds;
        },
    };
    if (!live.measureEnergy) live.measureEnergy = [](Date) { return std::nullopt; };
    liveMonitor_ = std::make_unique<LiveMonitor>(std::move(live));

    // Detection needs smc_ and engine_ and may return early, so ledSupported is set once more
    // below from hasMagSafe. The handlers are bound last, so these first assignments do not reach
    // them.
    detectHardware();
    engine_->hardware = helper_->hardware();
    engine_->ledSupported = hasMagSafe.get();
    bindEngine();
}

AppModel::~AppModel() {
    // Whatever still holds the weak reference sees the model gone from here on.
    self_.reset();
    for (const auto& timer : timers_) timer.cancel();
    // The handlers are taken off before stop(), so nothing the engine reports while stopping
    // reaches a model that is being destroyed.
    engine_->onEvents = nullptr;
    engine_->onSettingsChanged = nullptr;
    engine_->onStateChanged = nullptr;
    engine_->onSnapshot = nullptr;
    engine_->stop();
    sleepControl_.onChange = nullptr;
}

// The features get this as a callback rather than as a value, so they ask for the state at the
// moment they act. A running helper is not enough: a single entry in conflicts makes control
// unavailable.
bool AppModel::controlAvailable() const {
    return helperStatus.get().is<HelperStatus::Running>() && conflicts.get().empty();
}

const std::optional<core::BatterySnapshot>& AppModel::shownSnapshot() const {
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call. The engine keeps its last snapshot while the reading is stale; only what is shown goes
    // empty.
    static const std::optional<core::BatterySnapshot> none;
    return readingStale.get() ? none : engine_->snapshot().get();
}

const std::optional<core::ChargeDecision>& AppModel::shownDecision() const {
    static const std::optional<core::ChargeDecision> none;
    return readingStale.get() ? none : engine_->decision().get();
}

void AppModel::readingArrived() {
    lastReadingAt_ = deps_.mainActor.runningSeconds();
    if (readingStale.get()) readingStale.set(false);
}

void AppModel::readingLost() {
    if (engine_->snapshot().get() && !readingStale.get()) readingStale.set(true);
}

// Covers readings that stop coming without an error. Before the first one lastReadingAt_ is empty
// and no age is judged; afterwards an age of exactly readingLifetime already counts as lost.
void AppModel::checkReadingAge() {
    if (lastReadingAt_ && deps_.mainActor.runningSeconds() - *lastReadingAt_ >= readingLifetime) {
        readingLost();
    }
}

std::string AppModel::hardwareModel() const {
    return deps_.hardwareModel ? deps_.hardwareModel() : std::string();
}

// The new value is published before it is compared and saved, so the code below already reads it
// as current. A change has to go through here to be stored; setting preferences directly skips the
// saving and the appearance.
void AppModel::setPreferences(AppPreferences value) {
    AppPreferences old = preferences.get();
    preferences.set(std::move(value));
    preferencesDidChange(old);
}

void AppModel::preferencesDidChange(const AppPreferences& old) {
    const auto& current = preferences.get();
    if (current == old) return;
    store_.savePreferences(current, PreferenceKey::preferences);
    applyAppearance();
    // The advice is worked out again here only when the dismissed list changed; after other
    // changes it waits for the next reading, when handleSnapshot() updates it.
    if (current.dismissedRecommendations != old.dismissedRecommendations)
        advice_.updateRecommendation();
}

void AppModel::applyAppearance() {
    deps_.router.setKeepsDockIcon(preferences.get().showDockIcon);
    deps_.router.updateActivationPolicy();
    deps_.host.setAppearance(preferences.get().appearance);
}

// Can be called again: once a backend is known it returns at once, while an exception or an
// unsupported answer during detection leaves backend as it was, so the next call tries anew. The
// results go both to this model's published values and to the engine's own flags, and the two have
// to agree.
void AppModel::detectHardware() {
    if (!smc_ || backend.get() != smc::ChargeBackend::unsupported) return;
    smc::ChargeBackend found = smc::ChargeBackend::unsupported;
    try {
        found = smc::detectChargeBackend(*smc_, deps_.chip);
    } catch (const std::exception&) {
        return;
    }
    if (found == smc::ChargeBackend::unsupported) return;
    backend.set(found);

    bool magSafe = smc_->hasKey(smc::SMCKeys::magSafeLED);
    hasMagSafe.set(magSafe);
    engine_->ledSupported = magSafe;

    bool adapterSwitch = true;
    try {
        // A failed query counts as no adapter switch, so discharging while plugged in is not
        // offered on a guess.
        adapterSwitch = smc::supportsAdapterSwitch(*smc_, found);
    } catch (const std::exception&) {
        adapterSwitch = false;
    }
    canDischargePluggedIn.set(adapterSwitch);
    engine_->adapterSwitchSupported = adapterSwitch;
    engine_->hardwareLimitSupported =
        found == smc::ChargeBackend::intel || found == smc::ChargeBackend::macOSLimit;
}

// Connects the engine to the model in two ways. Subscriptions kept in cancellables_ forward change
// notices and watch for errors; the single handlers look the model up through a weak reference
// each time they run, and the destructor clears them.
void AppModel::bindEngine() {
    cancellables_.push_back(
        engine_->objectWillChange().subscribe([this] { objectWillChange.emit(); }));
    cancellables_.push_back(
        sleepControl_.objectWillChange.subscribe([this] { objectWillChange.emit(); }));
    // A battery that can no longer be read is most often a helper or a Mac that went away: look
    // at once, so that what is wrong is said now, not shown as a helper problem until the next
    // paced look (a quarter of a minute of this machine's time at any speed of the Mac).
    cancellables_.push_back(
        engine_->lastError().subscribe([this](const std::optional<std::string>& error) {
            // Told of every failed read, also one with the text of the last.
            if (error && error->starts_with(core::ChargeEngine::readErrorPrefix)) readingLost();
            // An error equal to the one the engine currently holds starts no further look at the
            // helper, and neither does any error once quitting has begun. Marking the reading as
            // lost above is not limited in this way.
            if (error && error != engine_->lastError().get() && !terminating_)
                launch(&AppModel::refreshHelperControl);
        }));

    Weak weak = self_;
    engine_->onSettingsChanged = [weak](const core::ChargeSettings& settings) {
        if (auto self = weak.lock()) (*self)->chargeActions_->saveChargeSettings(settings);
    };
    engine_->onStateChanged = [weak](const core::ControllerState& state) {
        if (auto self = weak.lock()) (*self)->chargeActions_->saveControllerState(state);
    };
    engine_->onEvents = [weak](const std::vector<core::ChargeEvent>& events) {
        if (auto self = weak.lock()) (*self)->notices_.notifyEvents(events);
    };
    engine_->onSnapshot = [weak](const core::BatterySnapshot& snapshot) {
        if (auto self = weak.lock()) (*self)->handleSnapshot(snapshot);
    };
    sleepControl_.onChange = [weak] {
        auto self = weak.lock();
        if (!self) return;
        AppModel& model = **self;
        // The flag is set before the tick is launched, so that the tick already works with the new
        // keep-awake state.
        model.engine_->externalKeepAwake = model.sleepControl_.isActive.get();
        model.launch([](AppModel& m) { return m.engine_->tick(); });
    };
}

// Runs once; later calls return without doing anything. The constructor has already bound the
// engine's handlers, so a reading that follows engine_->start() finds them in place.
void AppModel::start() {
    if (started_) return;
    started_ = true;

    notices_.start();

    engine_->start();
    applyAppearance();
    registerLoginItemOnce();
    observeWorkspace();
    liveMonitor_->start();

    lastPeriodicLook_ = hostNow();  // the launch's refresh below looks at everything
    startTimer(refreshInterval, &AppModel::periodicRefresh);
    schedules_.start();
    startTimer(UsageHistory::usageStatsInterval, &AppModel::updateUsageStats);

    // startTimer() waits a full period before its first firing, so the statistics are worked out
    // once right away here.
    launch(&AppModel::updateUsageStats);
    launch([](AppModel& m) -> async::Task<void> {
        // These run one after the other. The schedules wait for the refresh because they ask
        // controlAvailable(), which reads helperStatus and conflicts.
        co_await m.refresh();
        co_await m.schedules_.checkSchedules();
        m.usageHistory_.pruneOldSamples();
    });
}

// The flag is saved before the registration is tried, so later launches with the same stored
// preferences do not try again, whatever came of it. A user who removes the login item does not
// get it back from here.
void AppModel::registerLoginItemOnce() {
    if (preferences.get().loginItemAdded) return;
    AppPreferences changed = preferences.get();
    changed.loginItemAdded = true;
    setPreferences(std::move(changed));
    launchAtLogin_.registerQuietly();
    objectWillChange.emit();
}

void AppModel::observeWorkspace() {
    auto& workspace = deps_.workspace;
    workspaceObservers_.push_back(
        workspace.didBecomeActive.subscribe([this] { notices_.checkPermission(); }));
    workspaceObservers_.push_back(workspace.willSleep.subscribe(
        [this] { launch([](AppModel& m) { return m.engine_->prepareForSleep(); }); }));
    workspaceObservers_.push_back(
        workspace.didWake.subscribe([this] { launch(&AppModel::handleWake); }));
    // Both conditions are checked at the moment the screens go to sleep. The unmute on waking has
    // no condition, so it is called even if the preference or the keep-awake state changed in the
    // meantime.
    workspaceObservers_.push_back(workspace.screensDidSleep.subscribe([this] {
        if (preferences.get().muteWhenDisplayOffAndSleepDisabled &&
            keepAwake_.sleepBeingPrevented()) {
            audioMuter_.mute();
        }
    }));
    workspaceObservers_.push_back(
        workspace.screensDidWake.subscribe([this] { audioMuter_.unmute(); }));
    workspaceObservers_.push_back(workspace.powerStateDidChange.subscribe(
        [this] { launch([](AppModel& m) { return m.powerModes_.refreshPowerModes(true); }); }));
    workspaceObservers_.push_back(
        workspace.macDidStart.subscribe([this] { launch(&AppModel::macStarted); }));
    workspaceObservers_.push_back(workspace.didLaunchApplication.subscribe(
        [this](const auto&) { launch(&AppModel::refresh); }));
    workspaceObservers_.push_back(workspace.didTerminateApplication.subscribe(
        [this](const auto&) { launch(&AppModel::refresh); }));
}

async::Task<void> AppModel::handleWake() {
    co_await engine_->reassertAfterWake();
    co_await schedules_.checkSchedules();
}

// The first firing comes one period after the call: a period of 60 runs the operation at about 60,
// 120 and 180. The task handle is kept in timers_ so that the destructor can cancel the loop.
void AppModel::startTimer(double period, Operation operation) {
    timers_.push_back(async::spawn(deps_.mainActor, timerLoop(self_, period, operation)));
}

async::Task<void> AppModel::timerLoop(Weak weak, double period, Operation operation) {
    while (true) {
        co_await async::sleepFor(period);
        if (co_await async::isCancelled()) co_return;
        // The lock is taken anew in each round and released before the next sleep, so the loop
        // holds no reference while it waits.
        auto self = weak.lock();
        if (!self) co_return;
        // Each firing is a task of its own: a run still waiting on the helper does not hold up
        // the next one.
        (*self)->launch(operation);
    }
}

void AppModel::launch(Operation operation) {
    launch([operation](AppModel& m) { return (m.*operation)(); });
}

// Starts the body as a task and returns without waiting for it. A task that gets its turn only
// after the model is gone ends in runGuarded() before the body is called.
void AppModel::launch(std::function<async::Task<void>(AppModel&)> body) {
    async::spawn(deps_.mainActor, runGuarded(self_, std::move(body)));
}

async::Task<void> AppModel::runGuarded(Weak weak,
                                       std::function<async::Task<void>(AppModel&)> body) {
    AppModel* model = nullptr;
    if (auto self = weak.lock()) model = *self;
    // Hold no reference across the wait: the model may go while the task waits.
    if (!model) co_return;
    // body is a parameter held in this coroutine's frame, so what a lambda captured stays valid
    // until its task has finished.
    co_await body(*model);
}

// What the model does with each battery reading: it hands it to the live monitor, the advice, the
// history, the keep-awake battery rules and the lid lock.
void AppModel::handleSnapshot(const core::BatterySnapshot& snapshot) {
    // Comes first, so that the stale flag is down before the parts below react to the reading.
    readingArrived();
    liveMonitor_->ingest(snapshot);
    advice_.updateRecommendation();
    usageHistory_.recordSample(snapshot);

    sleepControl_.checkBatteryRules(snapshot, preferences.get());
    // sleepBeingPrevented() is read after the battery rules have run, so if they ended the
    // keep-awake the lid lock already goes by the new state.
    lidLock_.observe(snapshot.lidClosed, keepAwake_.sleepBeingPrevented(),
                     preferences.get().lockWhenLidClosedAndSleepDisabled);
}

// Quitting: what the model undoes before the application ends, so the Mac is left charging as it
// would without us unless the user chose to keep the limit.
async::Task<void> AppModel::prepareForTermination() {
    sleepControl_.deactivate();
    audioMuter_.unmute();
    engine_->stop();
    // Nothing the engine still has under way (a tick waiting for the helper, settle re-ticks)
    // may drive the hardware after this: it would undo the reset below.
    const bool control = controlAvailable();
    // Besides the engine being cut off, this flag keeps the subscription to lastError() from
    // launching a new look at the helper while the model shuts down.
    terminating_ = true;
    engine_->controlEnabled = false;
    // With keepLimitWhenClosed on, the reset is skipped and a limit of, say, 80 is left as it is.
    // With it off the reset is awaited, so the caller has to let this task finish before the
    // process ends.
    if (control && !engine_->settings().get().keepLimitWhenClosed) {
        try {
            co_await helper_->resetToSafeState();
        } catch (const std::exception&) {
            // The helper's watchdog restores a safe state by itself once we are gone.
        }
    }
}

}  // namespace tw::model
