#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/UserNotifications.hpp"

namespace tw::testing {

// A notification centre in memory. Permission answers and delivery failures are set by the
// test; completions run at once on the calling thread, as the real centre may do.
class FakeNotificationCenter final : public platform::desktop::NotificationCenter {
  public:
    using NotificationError = platform::desktop::NotificationError;

    void requestAuthorization(std::uint32_t options,
                              std::function<void(bool, NotificationError)> done) override {
        requestedOptions = options;
        done(grant, grantError);
    }
    void getNotificationSettings(
        std::function<void(platform::desktop::NotificationSettings)> done) override {
        done(settings);
    }
    void add(platform::desktop::NotificationRequest request,
             std::function<void(NotificationError)> done) override {
        if (!deliveryError) delivered.push_back(request);
        done(deliveryError);
    }
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override {
        for (const auto& id : identifiers) {
            std::erase_if(delivered, [&](const auto& r) { return r.identifier == id; });
        }
    }
    void setDelegate(platform::desktop::NotificationCenterDelegate* d) override { delegate = d; }

    // Plays a click on a delivered notification; true once the delegate called its completion.
    bool click(const platform::desktop::NotificationRequest& request) {
        bool completed = false;
        if (delegate) delegate->didReceive({request}, [&] { completed = true; });
        return completed;
    }

    bool grant = true;
    NotificationError grantError;
    platform::desktop::NotificationSettings settings{
        platform::desktop::AuthorizationStatus::authorized};
    NotificationError deliveryError;
    std::optional<std::uint32_t> requestedOptions;
    std::vector<platform::desktop::NotificationRequest> delivered;
    platform::desktop::NotificationCenterDelegate* delegate = nullptr;
};

}  // namespace tw::testing
