// Tidewarden, the menu-bar application.
//
// main() hands the program entry one function for each part of the launch; the entry runs them
// in the launch's fixed order. A part that is not there yet is left empty, which the launch copes
// with: the application then runs without it.

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Tidewarden/app/DashboardPages.hpp"
#include "Tidewarden/app/MainMenu.hpp"
#include "Tidewarden/app/ProgramEntry.hpp"
#include "Tidewarden/app/QtAppUpdater.hpp"
#include "Tidewarden/app/QtWindowRouter.hpp"
#include "Tidewarden/app/Relaunch.hpp"
#include "Tidewarden/app/ShortcutsService.hpp"
#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/DeepLinks.hpp"
#include "Tidewarden/model/HelperClient.hpp"
#include "Tidewarden/model/HelperControl.hpp"
#include "Tidewarden/ui/dashboard/AppIcon.hpp"
#include "Tidewarden/ui/dashboard/DashboardBinding.hpp"
#include "Tidewarden/ui/dashboard/FocusTarget.hpp"
#include "Tidewarden/ui/dashboard/RecommendationBar.hpp"
#include "Tidewarden/ui/dashboard/flow/PowerFlowView.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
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
#include "Tidewarden/ui/statusitem/PopoverLayout.hpp"
#include "Tidewarden/ui/statusitem/StatusItem.hpp"
#include "Tidewarden/ui/update/UpdateAlertWindow.hpp"
#include "platform/Error.hpp"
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
#include "platform/log/Log.hpp"
#include "platform/qt/DBusFileRevealer.hpp"
#include "platform/qt/DBusNotifications.hpp"
#include "platform/qt/DBusPowerAssertions.hpp"
#include "platform/qt/DBusScreenLock.hpp"
#include "platform/qt/PasswordDialog.hpp"
#include "platform/qt/QtHttpClient.hpp"
#include "platform/qt/QtTrash.hpp"
#include "platform/qt/ReduceMotion.hpp"
#include "platform/qt/X11WindowCloser.hpp"

namespace {

namespace async = tw::platform::async;
namespace desktop = tw::platform::desktop;
namespace qt = tw::platform::qt;
using tw::model::AppModel;
using tw::shell::LaunchedModel;
using tw::shell::ShellServices;

const tw::platform::log::Logger& logger() {
    static const tw::platform::log::Logger logger("app.tidewarden.macos", "termination");
    return logger;
}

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
    if (auto root = tw::platform::macRoot()) {
        environment.emplace_back(tw::platform::kMacRootEnvironmentVariable,
                                 std::filesystem::absolute(*root).string());
    }
    if (const char* uid = std::getenv(tw::platform::kMacRootUidEnvironmentVariable.data())) {
        environment.emplace_back(tw::platform::kMacRootUidEnvironmentVariable, uid);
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

async::Task<void> quitSafely(AppModel& model, std::function<void()> done) {
    try {
        co_await model.prepareForTermination();
        logger().info("The hardware is in a safe state.");
    } catch (const std::exception& error) {
        // Quitting goes on: the helper restores a safe state by itself once we are gone.
        logger().error(error.what());
    }
    done();
}

class Application;
// The running application, for the parts of the launch that come after the model.
Application* application = nullptr;
// The bundle to start once the application has quit after an update.
tw::shell::Relaunch relaunch;

// The application's model with the services of this machine it runs on, and the update checker
// it knows. They are kept together so that they end together, the model first, before the Qt
// application does.
class Application final : public LaunchedModel {
  public:
    explicit Application(ShellServices& shell)
        : mainActor_(shell.mainActor),
          host_(shell.application),
          helper_(std::make_shared<tw::model::InstalledHelper>(
              std::make_shared<tw::model::HelperClient>(), scripts_)),
          updater_(tw::platform::Bundle::main(), {shell.mainActor, background_, shell.defaults,
                                                  notifications_, http_, updateWindow_}) {
        AppModel::Dependencies deps{
            shell.mainActor, background_,       shell.defaults,  helper_,          powerAssertions_,
            audio_,          notifications_,    shell.workspace, *loginItem_,      trash_,
            screenLock_,     shell.application, shell.router,    shell.navigation, updater_};
        AppModel::useSystemServices(deps);
        model_ = std::make_unique<AppModel>(std::move(deps));
        AppModel::installShared(*model_);
        // The menu-bar item, built right after the model, already shows a pending update.
        tw::update::QtAppUpdater::installShared(updater_);
        // The automation actions answer from here on; without a session bus there are none.
        shortcuts_ = tw::shell::startShortcutsService();
        application = this;
    }
    ~Application() override { application = nullptr; }

    void start() override { model_->start(); }
    tw::model::AppPreferences preferences() const override { return model_->preferences.get(); }
    void prepareForTermination(std::function<void()> done) override {
        async::spawn(mainActor_, quitSafely(*model_, std::move(done)));
    }
    void refreshPowerModes() override { async::spawn(mainActor_, model_->refreshPowerModes(true)); }

    tw::model::ApplicationHost& host() { return host_; }
    AppModel& model() { return *model_; }
    tw::update::QtAppUpdater& updater() { return updater_; }
    tw::platform::desktop::FileRevealer& fileRevealer() { return revealer_; }

  private:
    async::Executor& mainActor_;
    tw::model::ApplicationHost& host_;
    async::ThreadRunner background_;
    qt::DialogPasswordPrompt passwordPrompt_{tw::design::administratorPromptLook()};
    tw::platform::applescript::AdministratorScriptRunner scripts_{passwordPrompt_};
    std::shared_ptr<tw::model::InstalledHelper> helper_;
    qt::DBusNotificationCenter notifications_;
    qt::DBusPowerAssertions powerAssertions_;
    desktop::PactlAudioOutput audio_;
    std::unique_ptr<desktop::LoginItem> loginItem_ = makeLoginItem();
    qt::QtTrash trash_;
    qt::DBusScreenLock screenLock_;
    qt::QtHttpClient http_;
    qt::DBusFileRevealer revealer_;
    tw::update::UpdateWindowDriver updateWindow_;
    tw::update::QtAppUpdater updater_;
    // Last, so they go first.
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<tw::shell::ShortcutsService> shortcuts_;
};

std::unique_ptr<LaunchedModel> createModel(ShellServices& shell) {
    // Counting figures follow the desktop's wish for less motion.
    return std::make_unique<Application>(shell);
}

void startUpdater() {
    if (!application) return;
    auto& host = application->host();
    auto& updater = tw::update::QtAppUpdater::shared();
    updater.setRelaunchHandler([&host](const std::filesystem::path& bundle) {
        relaunch.request(bundle);
        host.requestTermination();
    });
    updater.start();
}

// "Quit" in the energy card reaches only the application its row shows, and asks its windows to
// close first where the desktop runs on X11.
tw::platform::apps::AppTerminator& appTerminator() {
    static const std::unique_ptr<tw::platform::qt::X11WindowCloser> windows =
        tw::platform::qt::X11WindowCloser::forQtApplication();
    static tw::platform::apps::ProcessAppTerminator terminator(
        tw::platform::apps::systemRunningApplications(), "/proc", windows.get());
    return terminator;
}

// The notices over the model and the update checker, for the popover and the dashboard alike.
std::unique_ptr<QWidget> makeNoticeStack(AppModel& model) {
    tw::popover::NoticeStack::Updates updates;
    if (application) {
        auto* updater = &application->updater();
        updates.pendingVersion = [updater] { return updater->pendingVersion.get(); };
        updates.canCheck = [updater] { return updater->canCheckForUpdates.get(); };
        updates.check = [updater] { updater->checkForUpdatesByUser(); };
        updates.changes = &updater->objectWillChange;
    }
    return std::make_unique<tw::popover::NoticeStack>(tw::popover::NoticeStack::Dependencies{
        model, std::move(updates), tw::platform::apps::systemRunningApplications(),
        appTerminator()});
}

// The popover's places; a section without a place shows no card.
tw::popover::PopoverView::Places popoverPlaces(AppModel& model) {
    using tw::model::PopoverWidget;
    tw::popover::PopoverView::Places places;
    places.notices = [&model] { return makeNoticeStack(model); };
    places.sections[PopoverWidget::quickActions] = [&model]() -> std::unique_ptr<QWidget> {
        return std::make_unique<tw::popover::QuickActionsSection>(model);
    };
    places.sections[PopoverWidget::modes] = [&model]() -> std::unique_ptr<QWidget> {
        return std::make_unique<tw::popover::ModesSection>(model);
    };
    places.sections[PopoverWidget::powerFlow] = [&model]() -> std::unique_ptr<QWidget> {
        tw::popover::PowerFlowSection::Picture picture;
        picture.make = [&model]() -> QWidget* {
            auto* flow = new tw::dashboard::LivePowerFlow(model, true, qt::desktopReduceMotion());
            // The section lies on its card's flat surface.
            flow->setBackdrop(tw::design::Palette::card());
            return flow;
        };
        picture.setActive = [](QWidget* flow, bool active) {
            if (auto* live = qobject_cast<tw::dashboard::LivePowerFlow*>(flow)) {
                live->setActive(active);
            }
        };
        return std::make_unique<tw::popover::PowerFlowSection>(
            tw::statusitem::PopoverLayout::shared(), std::move(picture));
    };
    places.sections[PopoverWidget::stats] = [&model]() -> std::unique_ptr<QWidget> {
        return std::make_unique<tw::popover::StatsSection>(model);
    };
    places.sections[PopoverWidget::powerMode] = [&model]() -> std::unique_ptr<QWidget> {
        return std::make_unique<tw::popover::PowerModeSection>(model, true);
    };
    places.sections[PopoverWidget::sleepControl] = [&model]() -> std::unique_ptr<QWidget> {
        return std::make_unique<tw::popover::SleepControlSection>(model, true);
    };
    places.sections[PopoverWidget::energy] = [&model]() -> std::unique_ptr<QWidget> {
        return std::make_unique<tw::popover::EnergyPopoverSection>(
            tw::popover::EnergySectionSource::of(model.liveMonitor()),
            tw::dashboard::appIconFactory(tw::platform::apps::systemRunningApplications(), 18), [] {
                tw::model::WindowRouter::shared().presentDashboard(
                    tw::model::DashboardSection::overview);
            });
    };
    places.recommendationBar = [&model]() -> std::unique_ptr<QWidget> {
        return std::make_unique<tw::dashboard::RecommendationBar>(
            tw::dashboard::RecommendationBar::Dependencies{
                model, tw::model::NavigationState::shared(), tw::model::WindowRouter::shared()},
            true);
    };
    return places;
}

// The menu-bar item and its popover over the model.
std::unique_ptr<QObject> makeStatusItem(LaunchedModel&) {
    if (!application) return nullptr;
    // Rolling figures cross-fade in place where the desktop asks for less motion.
    tw::design::Motion::setReduceMotion(&qt::desktopReduceMotion());
    auto& model = application->model();
    auto& router = tw::model::WindowRouter::shared();
    auto& host = application->host();
    auto quit = [&host] { host.requestTermination(); };
    tw::statusitem::StatusItemParts parts{
        router, application->updater(), model.mainActor(),
        [&model, &router, quit] {
            return std::make_unique<tw::popover::PopoverView>(
                tw::popover::PopoverView::Dependencies{model, router, model.mainActor(), quit},
                popoverPlaces(model));
        },
        quit};
    return tw::statusitem::makeStatusItem(model, std::move(parts));
}

std::unique_ptr<QWidget> onboardingView();
tw::shell::QtWindowRouter* shellRouter();

// The pages the dashboard shows besides its overview, over this machine's services.
tw::dashboard::DashboardHosts dashboardHosts(AppModel& model) {
    tw::app::DashboardServices services{
        .navigation = tw::model::NavigationState::shared(),
        .router = tw::model::WindowRouter::shared(),
        .noticeStack = [&model]() -> QWidget* { return makeNoticeStack(model).release(); },
        .terminator = appTerminator(),
        .applications = tw::platform::apps::systemRunningApplications(),
        .reduceMotion = qt::desktopReduceMotion(),
        .focusClock = tw::dashboard::realTimeFocusClock(),
        .updater = application ? &application->updater() : nullptr,
        .version = tw::platform::Bundle::main().shortVersion(),
        .settingsOpener = &desktop::desktopSettingsOpener(),
        .revealer = application ? &application->fileRevealer() : nullptr,
        .showGuide =
            [] {
                if (auto* router = shellRouter()) {
                    tw::onboarding::openOnboardingWindow(*router, onboardingView);
                }
            },
    };
    return tw::app::dashboardHosts(model, std::move(services));
}

std::unique_ptr<QWidget> dashboardView() {
    if (!application) return nullptr;
    auto& model = application->model();
    return tw::dashboard::makeDashboardView(model, tw::model::NavigationState::shared(),
                                            dashboardHosts(model));
}

// The shell's router, whose windows the guide opens and closes.
tw::shell::QtWindowRouter* shellRouter() {
    return dynamic_cast<tw::shell::QtWindowRouter*>(&tw::model::WindowRouter::shared());
}

// The first-run guide; "Open Battery Settings" opens the desktop's power settings, and the guide
// itself says so when there are none.
std::unique_ptr<QWidget> onboardingView() {
    if (!application) return nullptr;
    auto* router = shellRouter();
    tw::onboarding::OnboardingView::Services services;
    services.openBatterySettings = [] {
        return desktop::desktopSettingsOpener().openPowerSettings();
    };
    services.closeWindow = [router] {
        if (!router) return;
        if (QWidget* window = router->window(tw::shell::kOnboardingWindow)) window->close();
    };
    return std::make_unique<tw::onboarding::OnboardingView>(application->model(),
                                                            std::move(services));
}

}  // namespace

int main(int argc, char** argv) {
    tw::shell::ProgramParts parts;
    parts.createModel = createModel;
    parts.startUpdater = startUpdater;
    parts.installMainMenu = tw::shell::installMainMenu;
    parts.makeStatusItem = makeStatusItem;
    parts.onboardingView = onboardingView;
    parts.dashboardView = dashboardView;
    parts.handleURL = [](const std::string& url) { tw::model::handleURL(url); };

    int code = tw::shell::runApplication(argc, argv, std::move(parts));
    if (auto failure = relaunch.execute()) {
        std::fprintf(stderr, "Tidewarden: %s\n", failure->c_str());
        return 1;
    }
    return code;
}
