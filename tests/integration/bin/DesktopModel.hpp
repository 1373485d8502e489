#pragma once

// The application model over this desktop's own services, as the program builds it, but with a
// window router that opens nothing: for the test programs that run the model signed as the
// application. The system bus's services (power assertions, screen lock, sleep and wake) are
// asked on the session bus, which the tests own, so nothing reaches this machine's real logind.

#include <QCoreApplication>
#include <QDBusConnection>
#include <filesystem>
#include <memory>
#include <string>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/QuietWorld.hpp"
#include "Tidewarden/model/helper/HelperClient.hpp"
#include "Tidewarden/model/helper/HelperControl.hpp"
#include "platform/applescript/AdministratorScripts.hpp"
#include "platform/apps/RunningApplications.hpp"
#include "platform/async/BlockingRunner.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/desktop/ApplicationWatcher.hpp"
#include "platform/desktop/AudioOutput.hpp"
#include "platform/desktop/AutostartLoginItem.hpp"
#include "platform/notify/Notify.hpp"
#include "platform/qt/DBusNotifications.hpp"
#include "platform/qt/DBusPowerAssertions.hpp"
#include "platform/qt/DBusScreenLock.hpp"
#include "platform/qt/DesktopWorkspaceEvents.hpp"
#include "platform/qt/QtExecutor.hpp"
#include "platform/qt/QtTrash.hpp"
#include "support/model/FakeWindowRouter.hpp"

namespace tw::testing {

// The application's bundle is where the program was placed; quitting ends the event loop.
class BundleHost final : public model::ApplicationHost {
  public:
    void setAppearance(model::AppearanceMode) override {}
    void activate() override {}
    void requestTermination() override { QCoreApplication::quit(); }
    std::filesystem::path bundlePath() const override {
        return platform::Bundle::main().location();
    }
};

class DesktopModel {
  public:
    // `argv0` names the program for the login item when the bundle does not.
    DesktopModel(platform::qt::QtExecutor& executor, platform::async::BlockingRunner& background,
                 platform::defaults::UserDefaults& defaults,
                 platform::applescript::PasswordPrompt& prompt, const std::string& argv0)
        : scripts_(prompt),
          workspace_(executor, bus_, bus_, platform::apps::systemRunningApplications(),
                     platform::notify::systemNotifyCenter(),
                     platform::qt::DesktopWorkspaceEvents::kApplicationCheckSeconds,
                     [] { return platform::desktop::procProcessStamp(); }),
          loginItem_(platform::Bundle::main().executablePath().value_or(argv0)),
          model_([&] {
              model::AppModel::Dependencies deps{executor,       background,          defaults,
                                                 helper(),       powerAssertions_,    audio_,
                                                 notifications_, workspace_.events(), loginItem_,
                                                 trash_,         screenLock_,         host_,
                                                 router_,        navigation_,         updater_};
              model::AppModel::useSystemServices(deps);
              return deps;
          }()) {}

    model::AppModel& model() { return model_; }

  private:
    std::shared_ptr<model::HelperControl> helper() {
        return std::make_shared<model::InstalledHelper>(std::make_shared<model::HelperClient>(),
                                                        scripts_);
    }

    platform::applescript::AdministratorScriptRunner scripts_;
    QDBusConnection bus_ = QDBusConnection::sessionBus();
    platform::qt::DBusNotificationCenter notifications_{bus_};
    platform::qt::DBusPowerAssertions powerAssertions_{bus_};
    platform::qt::DBusScreenLock screenLock_{bus_};
    platform::qt::DesktopWorkspaceEvents workspace_;
    platform::desktop::PactlAudioOutput audio_;
    platform::desktop::AutostartLoginItem loginItem_;
    platform::qt::QtTrash trash_;
    BundleHost host_;
    model::NavigationState navigation_;
    FakeWindowRouter router_{navigation_};
    model::QuietUpdater updater_;
    model::AppModel model_;
};

}  // namespace tw::testing
