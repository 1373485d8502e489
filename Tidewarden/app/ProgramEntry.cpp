#include "Tidewarden/app/ProgramEntry.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Tidewarden/app/ApplicationDelegate.hpp"
#include "Tidewarden/app/QtApplicationHost.hpp"
#include "Tidewarden/app/SingleInstance.hpp"
#include "Tidewarden/app/Termination.hpp"
#include "Tidewarden/model/host/NavigationState.hpp"
#include "Tidewarden/ui/design/ApplicationIcon.hpp"
#include "Tidewarden/ui/design/ScrollBars.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/apps/RunningApplications.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/desktop/ApplicationWatcher.hpp"
#include "platform/desktop/WorkspaceEvents.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/mac/MacClock.hpp"
#include "platform/mac/MacHardware.hpp"
#include "platform/notify/Notify.hpp"
#include "platform/process/MemoryProtection.hpp"
#include "platform/qt/DesktopWorkspaceEvents.hpp"
#include "platform/qt/QtCodeSources.hpp"
#include "platform/qt/QtExecutor.hpp"
#include "shared/HelperConstants.hpp"
#include "smc/SMCRecord.hpp"

namespace tw::app {

namespace {

const platform::log::Logger& logger() {
    static const platform::log::Logger logger("app.tidewarden.macos", "launch");
    return logger;
}

void complain(const std::string& sentence) {
    std::fprintf(stderr, "Tidewarden: %s\n", sentence.c_str());
}

}  // namespace

int runApplication(int& argc, char** argv, ProgramParts parts) {
    // Before anything else: no code runs here but our own and root's, whatever the environment
    // and the arguments say.
    auto sources = platform::qt::takeCodeOnlyFromSafePlaces(argc, argv);
    if (!sources.complaint.empty()) complain(sources.complaint);
    if (!sources.mayRun) return 1;
    try {
        // First of all, before anything connects to the helper.
        platform::process::protectProcessMemory();
    } catch (const std::exception& error) {
        complain(error.what());
        return 1;
    }
    try {
        // The Mac's tools the application runs, and the files it trusts, are the ones of the disk
        // taken hold of now, and only of a disk no other user can swap.
        platform::holdMacRoot();
    } catch (const platform::MacRootRefused& refused) {
        complain(refused.what());
        return 1;
    }

    // Before Qt reads the font list. Loading the font configuration takes a while, and so does
    // making the Qt application (the display's connection, the platform's plugins), which uses no
    // font: the two go side by side.
    std::jthread fontConfiguration(design::useCarriedSymbolFont);
    QApplication app(argc, argv);
    fontConfiguration.join();
    // Making the application put this program's own folder among the places Qt loads plugins
    // from (image formats, icon engines, TLS backends are loaded when first needed): from now on
    // Qt's own folder alone.
    if (auto why = platform::qt::pinQtPluginFolder(sources.pluginFolder); !why.empty()) {
        complain(why);
        return 1;
    }
    QApplication::setApplicationName("Tidewarden");
    QApplication::setDesktopFileName(QString::fromUtf8(
        shared::HelperConstants::appBundleIdentifier.data(),
        static_cast<qsizetype>(shared::HelperConstants::appBundleIdentifier.size())));
    // Before any widget: every scroll bar of the application is drawn by it.
    design::installApplicationStyle();

    // What is left after Qt took its own options: the URLs the launch was asked to open.
    std::vector<std::string> urls;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        if (!argument.startsWith('-')) urls.push_back(argument.toStdString());
    }

    std::optional<SingleInstance> instance;
    try {
        instance.emplace(instanceSocketPath());
        if (instance->start(urls) == SingleInstance::Role::forwarded) return 0;
    } catch (const std::exception& error) {
        // Better two instances than none: this one runs without the guard.
        complain(error.what());
        logger().error(error.what());
        instance.reset();
    }

    // The launch runs inside the event loop, as the platform sends "did finish launching". It is
    // queued before the services below queue work of their own, so that the menu-bar item and
    // the first window do not wait for it.
    std::function<void()> finishLaunching;
    bool launchDue = false;
    QTimer::singleShot(0, &app, [&] {
        // Something below may run the event loop before the launch is set up; it then runs
        // once it is.
        if (finishLaunching) {
            finishLaunching();
        } else {
            launchDue = true;
        }
    });

    // On a simulated Mac the application tells time and waits on the Mac's clock, as the helper
    // does, so that a Mac running fast stays one Mac.
    platform::mac::useMacClock();
    // ... and reads the Mac's SMC and system settings, before anything asks for the chip. Without
    // them the battery comes from the registry alone: no system power, no adapter input, and the
    // power figures of the popover and the live strip read as if the battery fed nothing else.
    platform::mac::MacHardwareInstallation hardware{std::string(smc::kSMCServiceClass)};
    platform::qt::QtExecutor mainActor;
    platform::qt::DesktopWorkspaceEvents desktopEvents(
        mainActor, platform::qt::DesktopWorkspaceEvents::watchLater);
    desktopEvents.followApplicationState(app);
    platform::desktop::WorkspaceEvents& workspace = desktopEvents.events();
    Termination termination;
    try {
        termination.watchTerminationSignals();
    } catch (const std::exception& error) {
        complain(error.what());
        return 1;
    }
    QtApplicationHost host(termination);
    auto& navigation = model::NavigationState::shared();
    std::unique_ptr<platform::defaults::UserDefaults> defaults;
    try {
        defaults = std::make_unique<platform::defaults::FileUserDefaults>(
            std::string(shared::HelperConstants::appBundleIdentifier));
    } catch (const std::exception& error) {
        // Frames are then kept for this run only.
        logger().error(error.what());
        defaults = std::make_unique<platform::defaults::InMemoryUserDefaults>();
    }

    std::unique_ptr<LaunchedModel> launched;
    QtWindowRouter router({navigation, *defaults, host, [&] {
                               if (launched) launched->refreshPowerModes();
                           }});
    model::WindowRouter::installShared(router);
    router.followScreenLock(workspace);
    router.setDashboardContent(parts.dashboardView);
    ShellServices services{mainActor, router, host, workspace, navigation, *defaults};

    ApplicationDelegate::Launch launch;
    launch.registerFonts = design::registerFonts;
    launch.installMainMenu = parts.installMainMenu;
    launch.createModel = [&] {
        if (parts.createModel) launched = parts.createModel(services);
    };
    launch.prepareForTermination = [&](std::function<void()> done) {
        if (launched) {
            launched->prepareForTermination(std::move(done));
        } else {
            done();
        }
    };
    launch.makeStatusItem = [&]() -> std::unique_ptr<QObject> {
        std::unique_ptr<QObject> item;
        if (parts.makeStatusItem && launched) item = parts.makeStatusItem(*launched);
        return item;
    };
    launch.startModel = [&] {
        if (launched) launched->start();
    };
    launch.startUpdater = parts.startUpdater;
    launch.preferences = [&] {
        return launched ? launched->preferences() : model::AppPreferences{};
    };
    launch.onboardingView = parts.onboardingView;
    launch.handleURL = parts.handleURL;
    ApplicationDelegate delegate(std::move(launch), router, termination);

    // The URLs of this launch and of later ones follow the launch, in the order they came.
    finishLaunching = [&] {
        delegate.applicationDidFinishLaunching();
        // What need not hold back the menu-bar item and the first window waits until that
        // window is drawn:
        // - the application's icon: on X11 Qt draws and sends every size of it, twice, to each
        //   window it is given to, the menu-bar item's own window included (about 10 ms a
        //   window); given now, it is sent to the windows on screen and made with later ones;
        // - watching the workspace, whose bus connections and Mac registrations are round trips
        //   (about 7 ms), and whose first look at the running applications walks every process.
        const auto afterFirstWindow = [&desktopEvents] {
            QApplication::setWindowIcon(design::ApplicationIcon::icon());
            // The system's applications are this machine's processes, whose stamp tells when
            // they may have changed: looks in between are left out.
            desktopEvents.watch(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                                platform::apps::systemRunningApplications(),
                                platform::notify::systemNotifyCenter(),
                                platform::qt::DesktopWorkspaceEvents::kApplicationCheckSeconds,
                                [] { return platform::desktop::procProcessStamp(); });
        };
        if (router.openWindows().empty()) {
            afterFirstWindow();
        } else {
            router.afterFirstWindowDrawn(afterFirstWindow);
        }
        delegate.openURLs(urls);
        if (instance) {
            instance->setHandlers([&](const std::string& url) { delegate.openURLs({url}); },
                                  [&] { delegate.reopen(); });
        }
    };
    if (launchDue) QTimer::singleShot(0, &app, finishLaunching);
    int code = QApplication::exec();
    logger().info("Quit.");
    return code;
}

}  // namespace tw::app
