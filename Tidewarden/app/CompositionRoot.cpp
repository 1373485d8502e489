#include "Tidewarden/app/CompositionRoot.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>

#include "Tidewarden/app/DashboardPages.hpp"
#include "Tidewarden/app/MainMenu.hpp"
#include "Tidewarden/app/QtAppUpdater.hpp"
#include "Tidewarden/app/QtWindowRouter.hpp"
#include "Tidewarden/app/SafeQuit.hpp"
#include "Tidewarden/app/ShortcutsService.hpp"
#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/automation/DeepLinks.hpp"
#include "Tidewarden/model/helper/HelperClient.hpp"
#include "Tidewarden/model/helper/HelperControl.hpp"
#include "Tidewarden/ui/dashboard/AppIcon.hpp"
#include "Tidewarden/ui/dashboard/DashboardBinding.hpp"
#include "Tidewarden/ui/dashboard/FocusTarget.hpp"
#include "Tidewarden/ui/dashboard/RecommendationBar.hpp"
#include "Tidewarden/ui/dashboard/flow/PowerFlowView.hpp"
#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/PopoverLayout.hpp"
#include "Tidewarden/ui/design/PromptLook.hpp"
#include "Tidewarden/ui/onboarding/OnboardingView.hpp"
#include "Tidewarden/ui/popover/EnergyPopoverSection.hpp"
#include "Tidewarden/ui/popover/ModesSection.hpp"
#include "Tidewarden/ui/popover/NoticeStack.hpp"
#include "Tidewarden/ui/popover/PopoverView.hpp"
#include "Tidewarden/ui/popover/PowerFlowSection.hpp"
#include "Tidewarden/ui/popover/PowerModeSection.hpp"
#include "Tidewarden/ui/popover/QuickActionsSection.hpp"
#include "Tidewarden/ui/popover/SleepControlSection.hpp"
#include "Tidewarden/ui/popover/StatsSection.hpp"
#include "Tidewarden/ui/statusitem/StatusItem.hpp"
#include "Tidewarden/ui/update/UpdateAlertWindow.hpp"
#include "platform/MacUsers.hpp"
#include "platform/applescript/AdministratorScripts.hpp"
#include "platform/apps/AppTerminator.hpp"
#include "platform/apps/RunningApplications.hpp"
#include "platform/async/BlockingRunner.hpp"
#include "platform/async/Task.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/desktop/AudioOutput.hpp"
#include "platform/desktop/AutostartLoginItem.hpp"
#include "platform/desktop/LoginItem.hpp"
#include "platform/desktop/SettingsOpener.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/qt/ColorScheme.hpp"
#include "platform/qt/DBusFileRevealer.hpp"
#include "platform/qt/DBusNotifications.hpp"
#include "platform/qt/DBusPowerAssertions.hpp"
#include "platform/qt/DBusScreenLock.hpp"
#include "platform/qt/PasswordDialog.hpp"
#include "platform/qt/QtHttpClient.hpp"
#include "platform/qt/QtTrash.hpp"
#include "platform/qt/ReduceMotion.hpp"
#include "platform/qt/X11WindowCloser.hpp"

namespace tw::app {
namespace {

namespace async = platform::async;
namespace desktop = platform::desktop;
namespace qt = platform::qt;
using model::AppModel;

// How long the launch waits at most for the desktop's light or dark preference.
constexpr std::chrono::milliseconds kPortalFirstAnswerWithin{150};

// Where the login item lives when this user has no configuration folder: nowhere, and saying so.
class NoLoginItem final : public desktop::LoginItem {
  public:
    explicit NoLoginItem(std::string reason) : reason_(std::move(reason)) {}
    desktop::LoginItemStatus status() const override { return desktop::LoginItemStatus::notFound; }
    std::string registerItem() override { return reason_; }
    std::string unregisterItem() override { return reason_; }

  private:
    std::string reason_;
};

// What tells the application which simulated Mac it runs on; started at login it would otherwise
// find none.
desktop::AutostartEnvironment loginEnvironment() {
    desktop::AutostartEnvironment environment;
    if (auto root = platform::macRoot()) {
        environment.emplace_back(platform::kMacRootEnvironmentVariable,
                                 std::filesystem::absolute(*root).string());
    }
    if (const char* uid = std::getenv(platform::kMacRootUidEnvironmentVariable.data())) {
        environment.emplace_back(platform::kMacRootUidEnvironmentVariable, uid);
    }
    return environment;
}

std::unique_ptr<desktop::LoginItem> makeLoginItem() {
    try {
        return std::make_unique<desktop::AutostartLoginItem>(
            QCoreApplication::applicationFilePath().toStdString(), loginEnvironment());
    } catch (const std::exception& error) {
        return std::make_unique<NoLoginItem>(error.what());
    }
}

// "Quit" in the energy card reaches only the application its row shows, and asks its windows to
// close first where the desktop runs on X11.
platform::apps::AppTerminator& appTerminator() {
    static const std::unique_ptr<qt::X11WindowCloser> windows =
        qt::X11WindowCloser::forQtApplication();
    static platform::apps::ProcessAppTerminator terminator(
        platform::apps::systemRunningApplications(), "/proc", windows.get());
    return terminator;
}

// The shell's router, whose windows the guide opens and closes.
app::QtWindowRouter* shellRouter() {
    return dynamic_cast<app::QtWindowRouter*>(&model::WindowRouter::shared());
}

}  // namespace

// The application's model with the services of this machine it runs on, and the update checker
// it knows. They are kept together so that they end together, the model first, before the Qt
// application does. While it lives, the root's later parts build on it.
class CompositionRoot::Application final : public app::LaunchedModel {
  public:
    Application(CompositionRoot& root, app::ShellServices& shell)
        : root_(root),
          mainActor_(shell.mainActor),
          host_(shell.application),
          router_(shell.router),
          helper_(std::make_shared<model::InstalledHelper>(std::make_shared<model::HelperClient>(),
                                                           scripts_)),
          updater_(platform::Bundle::main(), {shell.mainActor, background_, shell.defaults,
                                              notifications_, http_, updateWindow_}) {
        // The desktop's light or dark preference, before anything is drawn: the menu-bar item's
        // first picture and the first window are drawn in it rather than turning over a moment
        // later. A running portal answers within a round trip and a bus without one at once; one
        // the bus is still starting answers after the wait, and what is shown follows it then.
        // The bus is connected by now (the notifications are on it).
        design::ApplicationAppearance::shared().setSystemSource(
            std::make_unique<qt::PortalColorScheme>(QDBusConnection::sessionBus(),
                                                    kPortalFirstAnswerWithin));
        AppModel::Dependencies deps{
            shell.mainActor, background_,       shell.defaults,  helper_,          powerAssertions_,
            audio_,          notifications_,    shell.workspace, *loginItem_,      trash_,
            screenLock_,     shell.application, shell.router,    shell.navigation, updater_};
        AppModel::useSystemServices(deps);
        model_ = std::make_unique<AppModel>(std::move(deps));
        // The menu-bar item, built right after the model, already shows a pending update.
        app::QtAppUpdater::installShared(updater_);
        // The automation actions answer from here on; without a session bus there are none.
        shortcuts_ = app::startShortcutsService(*model_);
        root_.application_ = this;
    }
    ~Application() override { root_.application_ = nullptr; }

    void start() override { model_->start(); }
    model::AppPreferences preferences() const override { return model_->preferences.get(); }
    void prepareForTermination(std::function<void()> done) override {
        async::spawn(mainActor_, quitSafely(*model_, std::move(done)));
    }
    void refreshPowerModes() override {
        async::spawn(mainActor_, model_->powerModes().refreshPowerModes(true));
    }

    model::ApplicationHost& host() { return host_; }
    void handleURL(const std::string& url) { model::handleURL(*model_, router_, url); }
    AppModel& model() { return *model_; }
    app::QtAppUpdater& updater() { return updater_; }
    desktop::FileRevealer& fileRevealer() { return revealer_; }

    // The notices over the model and the update checker, for the popover and the dashboard alike.
    std::unique_ptr<QWidget> makeNoticeStack() {
        popover::NoticeStack::Updates updates;
        auto* updater = &updater_;
        updates.pendingVersion = [updater] { return updater->pendingVersion.get(); };
        updates.canCheck = [updater] { return updater->canCheckForUpdates.get(); };
        updates.check = [updater] { updater->checkForUpdatesByUser(); };
        updates.changes = &updater->objectWillChange;
        return std::make_unique<popover::NoticeStack>(popover::NoticeStack::Dependencies{
            *model_, std::move(updates), platform::apps::systemRunningApplications(),
            appTerminator()});
    }

    // The popover's places; a section without a place shows no card.
    popover::PopoverView::Places popoverPlaces() {
        using model::PopoverWidget;
        AppModel& model = *model_;
        popover::PopoverView::Places places;
        places.notices = [this] { return makeNoticeStack(); };
        places.sections[PopoverWidget::quickActions] = [&model]() -> std::unique_ptr<QWidget> {
            return std::make_unique<popover::QuickActionsSection>(model);
        };
        places.sections[PopoverWidget::modes] = [&model]() -> std::unique_ptr<QWidget> {
            return std::make_unique<popover::ModesSection>(model);
        };
        places.sections[PopoverWidget::powerFlow] = [&model]() -> std::unique_ptr<QWidget> {
            popover::PowerFlowSection::Picture picture;
            picture.make = [&model]() -> QWidget* {
                auto* flow = new dashboard::LivePowerFlow(model, true, qt::desktopReduceMotion());
                // The section lies on its card's flat surface.
                flow->setBackdrop(design::Palette::card());
                return flow;
            };
            picture.setActive = [](QWidget* flow, bool active) {
                if (auto* live = qobject_cast<dashboard::LivePowerFlow*>(flow)) {
                    live->setActive(active);
                }
            };
            return std::make_unique<popover::PowerFlowSection>(design::PopoverLayout::shared(),
                                                               std::move(picture));
        };
        places.sections[PopoverWidget::stats] = [&model]() -> std::unique_ptr<QWidget> {
            return std::make_unique<popover::StatsSection>(model);
        };
        places.sections[PopoverWidget::powerMode] = [&model]() -> std::unique_ptr<QWidget> {
            return std::make_unique<popover::PowerModeSection>(model, true);
        };
        places.sections[PopoverWidget::sleepControl] = [&model]() -> std::unique_ptr<QWidget> {
            return std::make_unique<popover::SleepControlSection>(model, true);
        };
        places.sections[PopoverWidget::energy] = [&model]() -> std::unique_ptr<QWidget> {
            return std::make_unique<popover::EnergyPopoverSection>(
                popover::EnergySectionSource::of(model.liveMonitor()),
                dashboard::appIconFactory(platform::apps::systemRunningApplications(), 18), [] {
                    model::WindowRouter::shared().presentDashboard(
                        model::DashboardSection::overview);
                });
        };
        places.recommendationBar = [&model]() -> std::unique_ptr<QWidget> {
            return std::make_unique<dashboard::RecommendationBar>(
                dashboard::RecommendationBar::Dependencies{model, model::NavigationState::shared(),
                                                           model::WindowRouter::shared()},
                true);
        };
        return places;
    }

  private:
    CompositionRoot& root_;
    async::Executor& mainActor_;
    model::ApplicationHost& host_;
    model::WindowRouter& router_;
    async::ThreadRunner background_;
    qt::DialogPasswordPrompt passwordPrompt_{design::administratorPromptLook()};
    platform::applescript::AdministratorScriptRunner scripts_{passwordPrompt_};
    std::shared_ptr<model::InstalledHelper> helper_;
    qt::DBusNotificationCenter notifications_;
    qt::DBusPowerAssertions powerAssertions_;
    desktop::PactlAudioOutput audio_;
    std::unique_ptr<desktop::LoginItem> loginItem_ = makeLoginItem();
    qt::QtTrash trash_;
    qt::DBusScreenLock screenLock_;
    qt::QtHttpClient http_;
    qt::DBusFileRevealer revealer_;
    update::UpdateWindowDriver updateWindow_;
    app::QtAppUpdater updater_;
    // Last, so they go first.
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<app::ShortcutsService> shortcuts_;
};

app::ProgramParts CompositionRoot::programParts() {
    app::ProgramParts parts;
    parts.createModel = [this](app::ShellServices& shell) { return createModel(shell); };
    parts.startUpdater = [this] { startUpdater(); };
    parts.installMainMenu = app::installMainMenu;
    parts.makeStatusItem = [this](app::LaunchedModel&) { return makeStatusItem(); };
    parts.onboardingView = [this] { return onboardingView(); };
    parts.dashboardView = [this] { return dashboardView(); };
    parts.handleURL = [this](const std::string& url) {
        // A link that arrives before the model exists, or after it is gone, is dropped like any
        // link that means nothing.
        if (application_) application_->handleURL(url);
    };
    return parts;
}

std::unique_ptr<app::LaunchedModel> CompositionRoot::createModel(app::ShellServices& shell) {
    return std::make_unique<Application>(*this, shell);
}

void CompositionRoot::startUpdater() {
    if (!application_) return;
    auto& host = application_->host();
    auto& updater = application_->updater();
    updater.setRelaunchHandler([this, &host](const std::filesystem::path& bundle) {
        relaunch_.request(bundle);
        host.requestTermination();
    });
    updater.start();
}

// The menu-bar item and its popover over the model.
std::unique_ptr<QObject> CompositionRoot::makeStatusItem() {
    if (!application_) return nullptr;
    Application& application = *application_;
    // Rolling figures cross-fade in place where the desktop asks for less motion.
    design::Motion::setReduceMotion(&qt::desktopReduceMotion());
    auto& model = application.model();
    auto& router = model::WindowRouter::shared();
    auto& host = application.host();
    auto quit = [&host] { host.requestTermination(); };
    statusitem::StatusItemParts parts{
        router, application.updater(), model.mainActor(),
        [&application, &model, &router, quit] {
            return std::make_unique<popover::PopoverView>(
                popover::PopoverView::Dependencies{model, router, model.mainActor(), quit},
                application.popoverPlaces());
        },
        quit};
    return statusitem::makeStatusItem(model, std::move(parts));
}

// The dashboard with its pages over this machine's services.
std::unique_ptr<QWidget> CompositionRoot::dashboardView() {
    if (!application_) return nullptr;
    Application& application = *application_;
    auto& model = application.model();
    DashboardServices services{
        .navigation = model::NavigationState::shared(),
        .router = model::WindowRouter::shared(),
        .noticeStack = [&application]() -> QWidget* {
            return application.makeNoticeStack().release();
        },
        .terminator = appTerminator(),
        .applications = platform::apps::systemRunningApplications(),
        .reduceMotion = qt::desktopReduceMotion(),
        .focusClock = dashboard::realTimeFocusClock(),
        .updater = &application.updater(),
        .version = platform::Bundle::main().shortVersion(),
        .settingsOpener = &desktop::desktopSettingsOpener(),
        .revealer = &application.fileRevealer(),
        .showGuide =
            [this] {
                if (auto* router = shellRouter()) {
                    app::openOnboardingWindow(*router, [this] { return onboardingView(); });
                }
            },
    };
    return dashboard::makeDashboardView(model, model::NavigationState::shared(),
                                        dashboardHosts(model, std::move(services)));
}

// The first-run guide; "Open Battery Settings" opens the desktop's power settings, and the guide
// itself says so when there are none.
std::unique_ptr<QWidget> CompositionRoot::onboardingView() {
    if (!application_) return nullptr;
    auto* router = shellRouter();
    onboarding::OnboardingView::Services services;
    services.openBatterySettings = [] {
        return desktop::desktopSettingsOpener().openPowerSettings();
    };
    services.closeWindow = [router] {
        if (!router) return;
        if (QWidget* window = router->window(app::kOnboardingWindow)) window->close();
    };
    return std::make_unique<onboarding::OnboardingView>(application_->model(), std::move(services));
}

}  // namespace tw::app
