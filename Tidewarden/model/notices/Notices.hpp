#pragma once

// The application's notifications: the permission (asked once at start, looked at again when the
// application becomes active and after a test notification) and the problem the views show while
// it is refused, the delegate that shows banners and routes clicks, the notices of charge events,
// and the notices of stored data that could not be kept as usual, held back until the start.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tidewarden/model/host/AppUpdater.hpp"
#include "Tidewarden/model/host/NavigationState.hpp"
#include "Tidewarden/model/host/WindowRouter.hpp"
#include "Tidewarden/model/notices/NotificationService.hpp"
#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "core/charge/ChargeEngine.hpp"
#include "platform/async/Executor.hpp"
#include "platform/desktop/UserNotifications.hpp"
#include "platform/observe/Published.hpp"

namespace tw::model {

class Notices {
  public:
    // Every reference must outlive this.
    struct Dependencies {
        platform::async::Executor& mainActor;
        platform::desktop::NotificationCenter& notifications;
        NavigationState& navigation;
        WindowRouter& router;
        AppUpdater& updater;
        // Whether the user wants notices of charge events.
        const platform::observe::Published<AppPreferences>& preferences;
        // The engine whose events are told: its effective limit and latest reading word them.
        const std::shared_ptr<core::ChargeEngine>& engine;
        platform::observe::Signal<>& objectWillChange;
    };

    // The notices of stored data that could not be kept as usual, each posted once.
    static constexpr std::string_view preferencesInMemoryTitle = "Settings can’t be saved";
    static constexpr std::string_view preferencesInMemoryBody =
        "Tidewarden keeps your changes until it quits, but can't write them to disk: ";
    static constexpr std::string_view historyResetTitle = "Battery history started afresh";
    static constexpr std::string_view historyResetBody =
        "The history file was damaged, so Tidewarden set it aside and started a new one: ";

    // The notice of preferences kept in memory because `sentence` refused to save them.
    static Notice preferencesInMemory(const std::string& sentence);
    // The notice of a damaged history set aside as `fileName`.
    static Notice historyReset(const std::string& fileName);

    explicit Notices(Dependencies dependencies);
    ~Notices();
    Notices(const Notices&) = delete;
    Notices& operator=(const Notices&) = delete;

    // Set while the user has turned notifications off for the application.
    platform::observe::Published<std::optional<NotificationProblem>> notificationProblem;

    // Becomes the notification centre's delegate, asks for permission and posts the storage
    // problems reported so far (once; a second call does nothing).
    void start();
    bool started() const { return started_; }

    void postNotification(const Notice& notice);
    // The notices of the engine's events, unless the user turned them off.
    void notifyEvents(const std::vector<core::ChargeEvent>& events);
    // Posts the test notice whatever the preferences say, then looks at the permission again.
    void sendTestNotification();
    // Reads the notification settings again and publishes whether they are refused.
    void checkPermission();
    // Posts the notice of a storage problem: at once when started, else once started (after the
    // delegate is set, so that a click on it is routed).
    void reportStorageProblem(Notice notice);

  private:
    void setAllowed(bool allowed);

    Dependencies deps_;
    BannerDelegate bannerDelegate_;
    std::vector<Notice> pending_;
    // Shared with the completions, which may come after this object is gone.
    std::shared_ptr<DeliveryLog> deliveries_ = std::make_shared<DeliveryLog>();
    bool started_ = false;
    // Completions of the notification centre hold this weakly, so none reaches a notices object
    // that is gone.
    std::shared_ptr<Notices*> self_;
};

}  // namespace tw::model
