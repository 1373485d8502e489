// The dashboard window at its two usual sizes: every section's page as the application builds
// it, over a still model, and the overview through the states a day brings (before the first
// reading, charging, holding with Drift, cooling down, discharging, calibrating, on battery, on a
// Mac that cannot discharge, the flow panel open).

#include <QCoreApplication>
#include <QGridLayout>
#include <QVBoxLayout>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include "Tidewarden/app/DashboardPages.hpp"
#include "Tidewarden/model/QuietWorld.hpp"
#include "Tidewarden/model/prefs/PreferenceKeys.hpp"
#include "Tidewarden/tools/screenshots/SceneModel.hpp"
#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/dashboard/ChargeControlCard.hpp"
#include "Tidewarden/ui/dashboard/DashboardBinding.hpp"
#include "Tidewarden/ui/dashboard/DashboardView.hpp"
#include "Tidewarden/ui/dashboard/OverviewView.hpp"
#include "Tidewarden/ui/dashboard/energy/EnergyAppsCard.hpp"
#include "Tidewarden/ui/dashboard/flow/PowerFlowView.hpp"
#include "Tidewarden/ui/popover/NoticeStack.hpp"
#include "platform/apps/AppTerminator.hpp"
#include "platform/apps/RunningApplications.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/qt/ReduceMotion.hpp"
#include "platform/testing/FakeAppTerminator.hpp"
#include "platform/testing/FakeRunningApplications.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/testing/ManualRunner.hpp"
#include "platform/testing/qt/FixedReduceMotion.hpp"

namespace tw::screenshots {
namespace {

using dashboard::DashboardSection;
using dashboard::OverviewInput;

Date dateOf(const QDateTime& at) {
    return dateFromUnixSeconds(static_cast<double>(at.toSecsSinceEpoch()));
}

void estimateTimes(core::BatterySnapshot& s);

platform::qt::FixedReduceMotion& stillMotion() {
    static platform::qt::FixedReduceMotion motion(false);
    return motion;
}

// The energy card's applications and what they use.
std::vector<core::AppEnergyUsage> sceneEnergy(bool plugged) {
    const std::vector<std::pair<const char*, double>> apps = {
        {"Web Browser", 4.6}, {"Mail", 1.2}, {"Music", 0.8}, {"Terminal", 0.4}};
    std::vector<core::AppEnergyUsage> rows;
    int i = 0;
    for (const auto& [name, watts] : apps) {
        core::AppEnergyUsage usage;
        usage.id = "org.example.scene" + std::to_string(i);
        usage.pid = 5000 + i++;
        usage.name = name;
        usage.bundleID = usage.id;
        usage.watts = plugged ? watts : watts * 0.8;
        usage.cpuPercent = watts * 9;
        usage.isApp = true;
        rows.push_back(usage);
    }
    return rows;
}

// The window with what it needs to live: its navigation and its own preferences.
class DashboardFrame final : public QWidget {
  public:
    DashboardFrame(QSize size, DashboardSection section, std::optional<OverviewInput> input,
                   const SceneContext& context, bool flowOpen)
        : input_(std::move(input)) {
        if (input_ && input_->snapshot) estimateTimes(*input_->snapshot);
        setFixedSize(size);
        defaults_.set(model::PreferenceKey::dashboardShowsPowerFlow,
                      platform::defaults::Value::boolean(flowOpen));
        navigation_.dashboardSection.set(section);
        dashboard::DashboardPlaces places;
        places.pages[DashboardSection::overview] = [this, context]() -> QWidget* {
            auto* view = new dashboard::OverviewView(defaults_, {}, overviewPlaces());
            if (input_) {
                view->setInput(*input_);
                view->setLiveCharts(charts(context));
            }
            return view;
        };
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new dashboard::DashboardView(navigation_, std::move(places), this);
        view->setMinimumSize(0, 0);
        if (input_) view->setStatus(input_->status(), input_->hasMagSafe);
        layout->addWidget(view);
        // Laid out as a window on screen is, with every page's rows in their shown state.
        setAttribute(Qt::WA_DontShowOnScreen);
        show();
        // The layouts settle over a few turns (a scroll bar appearing narrows the page).
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

  private:
    // The overview's energy card and flow picture as the application shows them, over this
    // scene's reading; the notices and the advice are other views' and stay empty.
    dashboard::OverviewPlaces overviewPlaces() {
        dashboard::OverviewPlaces places;
        if (!input_ || !input_->snapshot) return places;
        places.energyAppsCard = [this]() -> QWidget* {
            static platform::apps::FakeRunningApplications none;
            static platform::apps::FakeAppTerminator terminator(none);
            return new dashboard::EnergyAppsCard(
                dashboard::EnergyCardSource{
                    [] { return true; },
                    [plugged = input_->snapshot->isPluggedIn] { return sceneEnergy(plugged); },
                    [] { return false; },
                    [](bool) {},
                    {&noChanges_}},
                terminator);
        };
        places.flow.make = [this]() -> QWidget* {
            const auto reading =
                dashboard::flowReading(input_->snapshot, input_->decision, input_->effective);
            return new dashboard::LivePowerFlow([reading] { return reading; }, noChanges_, false,
                                                stillMotion());
        };
        places.flow.setActive = [](QWidget*, bool) {};
        return places;
    }

    dashboard::LiveChartsInput charts(const SceneContext& context) const {
        dashboard::LiveChartsInput live;
        const Date now = dateOf(context.now);
        live.now = now;
        // A day of readings every 20 minutes: down through the day, back up on the charger.
        double level = 78;
        for (int i = 72; i >= 0; --i) {
            core::BatterySample s;
            s.timestamp = addSeconds(now, -i * 1200.0);
            const bool charging = i < 18 || i > 60;
            level =
                std::clamp(level + (charging ? 2.1 : -1.3) + std::sin(i * 0.7) * 0.3, 20.0, 80.0);
            s.percent = static_cast<std::int64_t>(std::lround(level));
            s.isPluggedIn = charging;
            s.systemPowerW = 8 + 3 * std::sin(i * 0.4);
            s.temperatureC = 29 + std::sin(i * 0.2);
            live.samples.push_back(s);
        }
        live.system = core::TimedRing<core::SystemSample>(900);
        for (int i = 300; i >= 0; --i) {
            core::SystemSample sample;
            sample.timestamp = addSeconds(now, -i);
            sample.systemPowerW = 9 + 2.5 * std::sin(i * 0.09) + std::sin(i * 0.7);
            sample.adapterPowerW = input_ && input_->snapshot && input_->snapshot->isPluggedIn
                                       ? std::optional(14 + std::sin(i * 0.05))
                                       : std::nullopt;
            sample.batteryTemperatureC = 30.5 + 0.4 * std::sin(i * 0.03);
            live.system.append(sample, sample.timestamp);
        }
        live.latestReading = now;
        live.energyReady = true;
        // The energy card's applications over the window, each wavering around its figure.
        if (input_ && input_->snapshot) {
            live.visibleEnergy = sceneEnergy(input_->snapshot->isPluggedIn);
            live.energyTrend = core::TimedRing<std::map<std::string, double>>(900);
            for (int i = 300; i >= 0; i -= 5) {
                std::map<std::string, double> watts;
                for (const core::AppEnergyUsage& app : live.visibleEnergy) {
                    watts[app.id] =
                        app.watts.value_or(0) * (1 + 0.25 * std::sin(i * 0.05 + app.pid));
                }
                live.energyTrend.append(watts, addSeconds(now, -i));
            }
        }
        live.snapshot = input_ ? input_->snapshot : std::nullopt;
        if (input_) {
            live.status = input_->status();
            live.settings = input_->effective;
        }
        return live;
    }

    model::NavigationState navigation_;
    platform::defaults::InMemoryUserDefaults defaults_;
    platform::observe::Signal<> noChanges_;
    std::optional<OverviewInput> input_;
};

core::BatterySnapshot reading(const SceneContext& context, int percent, bool plugged);

// The dashboard as the application builds it over `model`, filling `frame`, which is shown off
// screen; the pages go before the model they read, so the frame deletes the view first.
QWidget* buildDashboard(QWidget& frame, model::AppModel& model, model::NavigationState& navigation,
                        model::WindowRouter& windows, platform::apps::FakeRunningApplications& apps,
                        platform::apps::FakeAppTerminator& terminator) {
    app::DashboardServices services{
        .navigation = navigation,
        .router = windows,
        .noticeStack = [&model, &apps, &terminator]() -> QWidget* {
            return new popover::NoticeStack({model, {}, apps, terminator});
        },
        .terminator = terminator,
        .applications = apps,
        .reduceMotion = stillMotion(),
        .focusClock = [](double, std::function<void()>) {},
        .version = "2.3.1",
        // The scenes show the pages as they stand; none opens the guide.
        .showGuide = {},
    };
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* view = dashboard::makeDashboardView(model, navigation,
                                                 app::dashboardHosts(model, std::move(services)))
                        .release();
    view->setMinimumSize(0, 0);
    layout->addWidget(view);
    frame.setAttribute(Qt::WA_DontShowOnScreen);
    frame.show();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    return view;
}

// The window over a still model, showing one section's page as the application builds it: the
// same pages, notices and suggestion, with this machine's services replaced by ones that do
// nothing. The model charges from 64 % unless `prepare` sets it up otherwise.
class SectionFrame final : public QWidget {
  public:
    using Prepare = std::function<void(SceneModel&)>;

    SectionFrame(QSize size, DashboardSection section, const SceneContext& context,
                 const Prepare& prepare = {}) {
        setFixedSize(size);
        auto& model = model_.model();
        // A running helper and a Mac with a light, so only what the page itself says shows.
        model.helperStatus.set(model::HelperStatus::running("1.0"));
        model.hasMagSafe.set(true);
        model.engine().adapterSwitchSupported = true;
        if (prepare) {
            prepare(model_);
        } else {
            core::BatterySnapshot snapshot = reading(context, 64, true);
            estimateTimes(snapshot);
            model_.showSnapshot(snapshot);
        }
        navigation_.dashboardSection.set(section);
        view_ = buildDashboard(*this, model, navigation_, windows_, apps_, terminator_);
    }
    ~SectionFrame() override {
        // The pages go before the model they read.
        delete view_;
    }

  private:
    SceneModel model_;
    model::NavigationState navigation_;
    model::QuietWindows windows_;
    platform::apps::FakeRunningApplications apps_;
    platform::apps::FakeAppTerminator terminator_{apps_};
    QWidget* view_ = nullptr;
};

// A battery held at its limit that reads at the model's time, its power wavering as a Mac's
// does, so that the live charts have something to draw.
class HeldBattery final : public core::BatteryReading {
  public:
    HeldBattery(const platform::async::ManualExecutor& clock, core::BatterySnapshot held)
        : clock_(clock), held_(std::move(held)) {}
    core::BatterySnapshot read() override {
        core::BatterySnapshot s = held_;
        s.timestamp = clock_.now();
        const double t = clock_.elapsed();
        s.systemPowerW = 8.6 + 2.2 * std::sin(t / 700) + 0.8 * std::sin(t / 130);
        s.adapterPowerW = *s.systemPowerW + 0.4;
        s.temperatureC = 30.8 + 0.5 * std::sin(t / 2400);
        return s;
    }
    std::optional<core::ConnectorCheck> connectorCheck() override { return std::nullopt; }

  private:
    const platform::async::ManualExecutor& clock_;
    core::BatterySnapshot held_;
};

// The dashboard window is open and looked at; nothing else is.
class DashboardOnScreen final : public model::WindowRouter {
  public:
    bool popoverVisible() const override { return false; }
    void setPopoverVisible(bool) override {}
    bool isWindowOpen(std::string_view identifier) const override {
        return identifier == model::kDashboardWindow;
    }
    bool isWindowVisible(std::string_view identifier) const override {
        return isWindowOpen(identifier);
    }
    bool keepsDockIcon() const override { return false; }
    void setKeepsDockIcon(bool) override {}
    void updateActivationPolicy() override {}
    void presentDashboard(std::optional<DashboardSection>) override {}
};

// The overview of a Mac running `speed` times faster than this machine, after some minutes of
// this machine's time with the dashboard open and the battery held at its limit: the live charts
// as the running model fills them, at the pace it keeps at that speed.
class PacedOverviewFrame final : public QWidget {
  public:
    PacedOverviewFrame(QSize size, const SceneContext& context, double speed, double hostMinutes)
        : executor_(dateOf(context.now) -
                    std::chrono::seconds(static_cast<long long>(hostMinutes * 60 * speed))) {
        setFixedSize(size);
        core::BatterySnapshot held = reading(context, 80, true);
        held.isCharging = false;
        held.amperageA = 0;
        held.currentCapacity = held.maxCapacity * 80 / 100;
        auto battery = std::make_shared<HeldBattery>(executor_, held);
        model::AppModel::Dependencies deps{
            executor_,
            runner_,
            defaults_,
            world_.helper,
            world_.assertions,
            world_.audio,
            world_.notifications,
            world_.workspace,
            world_.loginItem,
            world_.trash,
            world_.screenLock,
            world_.host,
            windows_,
            navigation_,
            world_.updater,
        };
        deps.makeReader = [battery](std::shared_ptr<smc::SMCReading>) { return battery; };
        deps.calendar = [] { return core::Calendar::utc(); };
        deps.hostSeconds = [this, speed] { return executor_.elapsed() / speed; };
        // The energy card's applications, each wavering around its figure; the first
        // measurement only primes, as the energy monitor's does.
        deps.measureEnergy = [primed = std::make_shared<bool>(false)](
                                 Date at) -> std::optional<core::EnergyMonitor::Measurement> {
            // Shared: the monitor hands a copy of this function to each measurement.
            if (!std::exchange(*primed, true)) return std::nullopt;
            auto rows = sceneEnergy(true);
            const double t = unixSeconds(at);
            for (auto& row : rows) *row.watts *= 1 + 0.25 * std::sin(t * 0.05 + row.pid);
            return core::EnergyMonitor::Measurement{std::move(rows), 1};
        };
        deps.isAlive = [](std::int32_t) { return true; };
        model_ = std::make_unique<model::AppModel>(std::move(deps));
        navigation_.dashboardSection.set(DashboardSection::overview);
        navigation_.dashboardOnScreen.set(true);
        model_->start();
        const double end = hostMinutes * 60 * speed;
        for (;;) {
            do {
                executor_.runReady();
            } while (runner_.runNext());
            const auto next = executor_.secondsToNextTimer();
            if (!next || executor_.elapsed() + *next > end) break;
            executor_.advance(*next);
        }
        view_ = buildDashboard(*this, *model_, navigation_, windows_, apps_, terminator_);
    }
    ~PacedOverviewFrame() override {
        delete view_;
        model_.reset();
    }

  private:
    platform::async::ManualExecutor executor_;
    platform::async::ManualRunner runner_;
    platform::defaults::InMemoryUserDefaults defaults_;
    model::QuietWorld world_;
    DashboardOnScreen windows_;
    model::NavigationState navigation_;
    platform::apps::FakeRunningApplications apps_;
    platform::apps::FakeAppTerminator terminator_{apps_};
    std::unique_ptr<model::AppModel> model_;
    QWidget* view_ = nullptr;
};

// The Mac's own estimates from the reading's figures: the time to fill the battery at the
// current that flows into it, or to empty it at the current that flows out.
void estimateTimes(core::BatterySnapshot& s) {
    const double current = s.amperageA * 1000;
    s.timeToFullMinutes = std::nullopt;
    s.timeToEmptyMinutes = std::nullopt;
    if (s.isCharging && current > 0) {
        s.timeToFullMinutes =
            static_cast<int>(std::lround((s.maxCapacity - s.currentCapacity) / current * 60));
    } else if (current < 0) {
        s.timeToEmptyMinutes = static_cast<int>(std::lround(s.currentCapacity / -current * 60));
    }
}

core::BatterySnapshot reading(const SceneContext& context, int percent, bool plugged) {
    core::BatterySnapshot s;
    s.timestamp = dateOf(context.now);
    s.percent = percent;
    s.rawPercent = percent + 0.3;
    s.isPluggedIn = plugged;
    s.isCharging = plugged;
    s.temperatureC = 31.4;
    s.voltageV = 12.6;
    s.amperageA = plugged ? 0.42 : -0.71;
    s.cycleCount = 214;
    s.designCapacity = 4563;
    s.maxCapacity = 4187;
    s.currentCapacity = 4187 * percent / 100;
    s.condition = "Normal";
    s.macOSHealthPercent = 92;
    s.systemPowerW = 8.6;
    if (plugged) {
        s.adapterPowerW = 13.9;
        s.adapter = core::AdapterInfo{96,           20.0,       4.7,    "96W USB-C Power Adapter",
                                      "Apple Inc.", "C0412345", "1.7.2"};
    }
    return s;
}

void macStopped(SceneModel& m, const SceneContext& context) {
    m.model().store().defaults().set(model::PreferenceKey::dashboardShowsPowerFlow,
                                     platform::defaults::Value::boolean(true));
    core::BatterySnapshot held = reading(context, 80, true);
    held.isCharging = false;
    held.amperageA = 0;
    m.showSnapshot(held);
    m.stopMac("/home/ada/tidewarden/build/mac");
}

OverviewInput baseInput(const SceneContext& context, int percent, bool plugged) {
    OverviewInput input;
    input.snapshot = reading(context, percent, plugged);
    input.hasMagSafe = true;
    input.settings.chargeLimit = 80;
    input.settings.lastCalibrationDate = addSeconds(dateOf(context.now), -41 * 86400.0);
    input.healthText = "92%";
    input.now = dateOf(context.now);
    input.effective = input.settings;
    return input;
}

core::ChargeDecision decided(core::ChargeStatus status, bool adapterOn = true) {
    core::ChargeDecision decision;
    decision.status = std::move(status);
    decision.adapterEnabled = adapterOn;
    return decision;
}

using Make = std::function<std::optional<OverviewInput>(const SceneContext&)>;

struct OverviewState {
    std::string_view name;
    Make make;
    bool flowOpen = false;
};

const std::vector<OverviewState>& overviewStates() {
    static const std::vector<OverviewState> states = {
        {"before-reading", [](const SceneContext&) { return std::optional(OverviewInput{}); }},
        {"charging",
         [](const SceneContext& c) {
             auto input = baseInput(c, 64, true);
             input.decision = decided(core::ChargeStatus::charging(80));
             return std::optional(input);
         }},
        {"holding-drift",
         [](const SceneContext& c) {
             auto input = baseInput(c, 78, true);
             input.snapshot->isCharging = false;
             input.snapshot->amperageA = 0;
             input.settings.sailingEnabled = true;
             input.settings.sailingLevel = 5;
             input.effective = input.settings;
             input.decision = decided(core::ChargeStatus::sailing(75));
             return std::optional(input);
         }},
        {"cooling",
         [](const SceneContext& c) {
             auto input = baseInput(c, 58, true);
             input.snapshot->temperatureC = 37.2;
             input.snapshot->isCharging = false;
             input.settings.heatProtectionEnabled = true;
             input.effective = input.settings;
             input.decision = decided(core::ChargeStatus::heatProtection(37.2));
             return std::optional(input);
         }},
        {"discharging",
         [](const SceneContext& c) {
             auto input = baseInput(c, 91, true);
             input.snapshot->isCharging = false;
             input.snapshot->amperageA = -0.8;
             input.mode = core::ChargeMode::discharge(80);
             input.decision = decided(core::ChargeStatus::discharging(80), false);
             return std::optional(input);
         }},
        {"calibrating-step2",
         [](const SceneContext& c) {
             auto input = baseInput(c, 100, true);
             input.snapshot->isCharging = false;
             const auto phase =
                 core::CalibrationPhase::holdFull(addSeconds(dateOf(c.now), -23 * 60.0));
             input.mode = core::ChargeMode::calibration(phase);
             input.decision = decided(core::ChargeStatus::calibrating(phase));
             return std::optional(input);
         }},
        {"on-battery",
         [](const SceneContext& c) {
             auto input = baseInput(c, 47, false);
             input.decision = decided(core::ChargeStatus::onBattery());
             return std::optional(input);
         }},
        {"cannot-discharge",
         [](const SceneContext& c) {
             auto input = baseInput(c, 72, true);
             input.canDischargePluggedIn = false;
             input.settings.automaticDischarge = true;
             input.effective = input.settings;
             input.decision = decided(core::ChargeStatus::charging(80));
             return std::optional(input);
         }},
        {"flow-open",
         [](const SceneContext& c) {
             auto input = baseInput(c, 64, true);
             input.decision = decided(core::ChargeStatus::charging(80));
             return std::optional(input);
         },
         true},
    };
    return states;
}

const std::array<QSize, 2> kSizes = {QSize(1180, 740), QSize(1600, 1000)};

std::string sizeName(QSize size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

}  // namespace

std::span<const Scene> dashboardScenes() {
    static const std::vector<Scene> list = [] {
        // The names must outlive the list: they are views into these strings.
        static std::vector<std::string> names;
        names.reserve(64);
        std::vector<Scene> scenes;
        for (QSize size : kSizes) {
            for (DashboardSection section : model::kAllDashboardSections) {
                if (section == DashboardSection::overview) continue;
                names.push_back("dashboard-" + std::string(rawValue(section)) + "-" +
                                sizeName(size));
                scenes.push_back({names.back(), [size, section](const SceneContext& context) {
                                      return std::unique_ptr<QWidget>(
                                          std::make_unique<SectionFrame>(size, section, context));
                                  }});
            }
            // The live charts as a Mac at 60 times real speed fills them in five minutes.
            names.push_back("dashboard-overview-live-60x-" + sizeName(size));
            scenes.push_back({names.back(), [size](const SceneContext& context) {
                                  return std::unique_ptr<QWidget>(
                                      std::make_unique<PacedOverviewFrame>(size, context, 60, 5));
                              }});
            // Held at the limit with the power flow shown, then the Mac stopped: the strip, the
            // charge card and the flow show no reading rather than the last one.
            names.push_back("dashboard-overview-mac-stopped-" + sizeName(size));
            scenes.push_back({names.back(), [size](const SceneContext& context) {
                                  return std::unique_ptr<QWidget>(std::make_unique<SectionFrame>(
                                      size, DashboardSection::overview, context,
                                      [&context](SceneModel& m) { macStopped(m, context); }));
                              }});
            for (const OverviewState& state : overviewStates()) {
                names.push_back("dashboard-overview-" + std::string(state.name) + "-" +
                                sizeName(size));
                scenes.push_back({names.back(), [size, state](const SceneContext& context) {
                                      return std::unique_ptr<QWidget>(
                                          std::make_unique<DashboardFrame>(
                                              size, DashboardSection::overview, state.make(context),
                                              context, state.flowOpen));
                                  }});
            }
        }
        return scenes;
    }();
    return list;
}

std::unique_ptr<QWidget> chargeCardLongestSentencesScene(const SceneContext&) {
    using S = core::ChargeStatus;
    // The longest status sentences the card shows, each on the card as the overview frames it.
    const S statuses[] = {
        S{S::Holding{80}},
        S{S::Sailing{100}},
        S{S::HeatProtection{41.3}},
        S{S::Discharging{40}},
    };
    auto scene = std::make_unique<QWidget>();
    auto* grid = new QGridLayout(scene.get());
    grid->setContentsMargins(18, 18, 18, 18);
    grid->setSpacing(18);
    int at = 0;
    for (const auto& status : statuses) {
        auto* card = new dashboard::ChargeControlCard(dashboard::OverviewActions{}, scene.get());
        dashboard::OverviewInput input;
        core::ChargeDecision decision;
        decision.status = status;
        input.decision = decision;
        input.settings.sailingEnabled = true;
        input.effective = input.settings;
        card->setInput(input);
        card->setFixedSize(312, 180);
        grid->addWidget(card, at / 2, at % 2);
        ++at;
    }
    return scene;
}

}  // namespace tw::screenshots
