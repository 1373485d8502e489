/*
 * Words notices and hands them to the notification centre, and keeps the published permission
 * problem in step with what the centre answers. Storage problems reported before `start` wait in a
 * list that `start` empties; other notices go straight out. Answers may arrive after this object
 * is gone, so the callbacks reach it only through a weak handle.
 */
#include "Tidewarden/model/notices/Notices.hpp"

#include <utility>

namespace tw::model {

namespace {

std::string inQuotes(const std::string& text) {
    return "\u201c" + text + "\u201d";
}

}  // namespace

Notice Notices::preferencesInMemory(const std::string& sentence) {
    return Notice{std::string(preferencesInMemoryTitle),
                  std::string(preferencesInMemoryBody) + sentence, std::nullopt};
}

Notice Notices::historyReset(const std::string& fileName) {
    return Notice{std::string(historyResetTitle),
                  std::string(historyResetBody) + "the old one is " + inQuotes(fileName) + ".",
                  std::nullopt};
}

// `deps_` is declared before `bannerDelegate_`, so the routes can be built from it here.
Notices::Notices(Dependencies dependencies)
    : notificationProblem(std::nullopt, &dependencies.objectWillChange),
      deps_(dependencies),
      bannerDelegate_(
          NotificationRoutes{deps_.mainActor, deps_.navigation, deps_.router, deps_.updater}),
      self_(std::make_shared<Notices*>(this)) {}

Notices::~Notices() {
    // A completion still on its way sees this gone from here on.
    self_.reset();
    // The delegate is set only in `start`; an object never started leaves the centre's delegate
    // alone.
    if (started_) deps_.notifications.setDelegate(nullptr);
}

void Notices::start() {
    if (started_) return;
    started_ = true;

    deps_.notifications.setDelegate(&bannerDelegate_);
    std::weak_ptr<Notices*> weak = self_;
    // Captured on its own because the callback may run when `deps_` no longer exists; the executor
    // outlives this object.
    auto& executor = deps_.mainActor;
    deps_.notifications.requestAuthorization(
        kNotificationAuthorizationOptions,
        [weak, &executor](bool granted, platform::desktop::NotificationError error) {
            handleAuthorizationResult(executor, granted, error, [weak](bool allowed) {
                if (auto self = weak.lock()) (*self)->setAllowed(allowed);
            });
        });

    // The list is emptied before the first post, so each held notice goes out once.
    for (auto& notice : std::exchange(pending_, {})) postNotification(notice);
}

void Notices::setAllowed(bool allowed) {
    notificationProblem.set(allowed ? std::nullopt : std::optional(NotificationProblem::blocked));
}

void Notices::postNotification(const Notice& notice) {
    deps_.notifications.add(notificationRequest(notice),
                            [deliveries = deliveries_](platform::desktop::NotificationError e) {
                                deliveries->record(e);
                            });
}

void Notices::notifyEvents(const std::vector<core::ChargeEvent>& events) {
    if (!deps_.preferences.get().notificationsEnabled) return;
    const auto& engine = *deps_.engine;
    // Read once, so all events of one batch are worded with the same limit.
    const int limit = engine.settings().get().effectiveLimit();
    for (const auto& event : events) {
        // An event without a text yields no notice and is passed over.
        if (auto notice = eventNotificationText(event, engine.snapshot().get(), limit)) {
            postNotification(*notice);
        }
    }
}

void Notices::sendTestNotification() {
    postNotification(testNotice());
    checkPermission();
}

void Notices::checkPermission() {
    std::weak_ptr<Notices*> weak = self_;
    auto& executor = deps_.mainActor;
    deps_.notifications.getNotificationSettings(
        [weak, &executor](platform::desktop::NotificationSettings settings) {
            checkNotificationSettings(executor, settings, [weak](bool allowed) {
                if (auto self = weak.lock()) (*self)->setAllowed(allowed);
            });
        });
}

void Notices::reportStorageProblem(Notice notice) {
    if (started_) {
        postNotification(notice);
    } else {
        // Posting now would come before the delegate is set and permission requested.
        pending_.push_back(std::move(notice));
    }
}

}  // namespace tw::model
