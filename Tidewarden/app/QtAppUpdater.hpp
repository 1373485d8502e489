#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Tidewarden/model/host/AppUpdater.hpp"
#include "Tidewarden/present/UpdateChecker.hpp"
#include "platform/async/BlockingRunner.hpp"
#include "platform/async/Executor.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/desktop/UserNotifications.hpp"
#include "platform/observe/Published.hpp"
#include "platform/update/Updater.hpp"

namespace tw::app {

// The key of the remind-later record in the application's defaults: a dictionary of "version"
// (text) and "until" (date).
inline constexpr std::string_view kRemindLaterKey = "updateRemindLater";
// The identifier of the delivered notification that announces an update.
inline constexpr std::string_view kUpdateNotificationId = "update-available";
// How long "Remind Me Later" keeps a version quiet.
inline constexpr double kRemindLaterSeconds = 86400;

// The update framework's controller: the updater, and the check the menus and the updates card
// ask for.
class StandardUpdaterController final : public model::UpdaterController {
  public:
    template <class... Args>
    explicit StandardUpdaterController(Args&&... args) : updater_(std::forward<Args>(args)...) {}

    void checkForUpdates() override { updater_.checkForUpdates(); }
    platform::update::Updater& updater() { return updater_; }

  private:
    platform::update::Updater updater_;
};

// The application's side of the update framework. It starts the framework only when the bundle
// carries a feed address and a signing key, mirrors the framework's state into published fields
// for the menus, the popover's notices and the updates card, and announces updates found by
// scheduled checks gently: the version becomes pending and the update window is raised, unless
// the user put that very version off less than a day ago. Runs on the main thread.
class QtAppUpdater final : public model::AppUpdater,
                           public present::UpdateChecker,
                           public platform::update::UpdaterDelegate {
  public:
    struct Services {
        platform::async::Executor& executor;
        platform::async::BlockingRunner& runner;  // where installs run
        platform::defaults::UserDefaults& defaults;
        platform::desktop::NotificationCenter& notifications;
        platform::update::HttpClient& http;
        platform::update::UpdateUserDriver& window;
    };

    QtAppUpdater(platform::Bundle bundle, Services services);
    ~QtAppUpdater() override;

    // The program's checker, as the shell installs it at launch (also as the model's).
    static QtAppUpdater& shared();
    static void installShared(QtAppUpdater& updater);

    // True when the bundle's information dictionary holds non-empty text under both the feed
    // address key and the public signing key key.
    static bool isConfigured(const platform::Bundle& bundle);
    bool isConfigured() const override { return isConfigured(bundle_); }

    // Starts the framework once, when configured; otherwise the checker stays idle.
    void start();

    model::UpdaterController* controller() override { return controller_.get(); }
    // The published fields of the views' interface, as the model's interface reads them.
    std::optional<std::string> pendingVersionNow() const override { return pendingVersion.get(); }
    bool canCheckForUpdatesNow() override { return canCheckForUpdates.get(); }
    StandardUpdaterController* standardController() { return controller_.get(); }

    // The updates card's switch: writes the framework's own setting, which the published field
    // then follows. Nothing happens before the framework started.
    void setAutomaticallyChecks(bool on) override;
    // The check the user asked for, as the model starts it too.
    void checkForUpdatesByUser() override { model::AppUpdater::checkForUpdatesByUser(); }

    // The shell's hook: called with the new bundle once an update is installed, to quit through
    // the safe shutdown and start that bundle. Kept until the framework starts.
    void setRelaunchHandler(std::function<void(const std::filesystem::path& bundle)> handler);

    void noteUpdateAvailable(const std::string& version);
    bool isSnoozed(const std::string& version, Date now) const;
    void setRemindLater(const std::optional<std::string>& version);
    // Brings the framework's update window to the front at floating level, if it is open.
    void raiseUpdateAlert();
    void clearPendingUpdate();

    // The framework's questions.
    bool supportsGentleScheduledUpdateReminders() override { return true; }
    bool shouldHandleShowingScheduledUpdate(const platform::update::UpdateItem&, bool) override {
        return false;
    }
    void willHandleShowingUpdate(bool handleShowingUpdate, const platform::update::UpdateItem& item,
                                 const platform::update::UpdateState&) override;
    void didReceiveUserAttention(const platform::update::UpdateItem&) override;
    void willFinishUpdateSession() override;
    void didMakeChoice(platform::update::UpdateChoice choice,
                       const platform::update::UpdateItem& item,
                       const platform::update::UpdateState&) override;

  private:
    platform::Bundle bundle_;
    Services services_;
    std::function<void(const std::filesystem::path&)> relaunch_;
    std::unique_ptr<StandardUpdaterController> controller_;
    std::vector<platform::observe::Subscription> bindings_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tw::app
