#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// Stand-in for the user-notification centre: asking permission, posting notifications, learning
// about clicks. On the Linux desktop it is the freedesktop notification server on the session
// bus; without one it is unavailable and every call fails the way a refused permission does.
namespace tw::platform::desktop {

// What an error handed to a completion says: its localized description. Absent is no error.
using NotificationError = std::optional<std::string>;

// Bit values of what a notification may do.
enum AuthorizationOption : std::uint32_t {
    authorizationBadge = 1,
    authorizationSound = 2,
    authorizationAlert = 4,
};

// Bit values of how a notification is shown while the application is frontmost.
enum PresentationOption : std::uint32_t {
    presentationBadge = 1,
    presentationSound = 2,
    presentationAlert = 4,
    presentationList = 8,
    presentationBanner = 16,
};

enum class AuthorizationStatus { notDetermined = 0, denied = 1, authorized = 2, provisional = 3 };

struct NotificationSettings {
    AuthorizationStatus authorizationStatus = AuthorizationStatus::notDetermined;
};

struct NotificationContent {
    std::string title;
    std::string body;
    // Always an object; values of any JSON type, as the poster set them.
    nlohmann::json userInfo = nlohmann::json::object();
    bool sound = false;
};

// Delivered at once: no trigger.
struct NotificationRequest {
    std::string identifier;
    NotificationContent content;
};

// A click on a delivered notification.
struct NotificationResponse {
    NotificationRequest request;
};

class NotificationCenterDelegate {
  public:
    virtual ~NotificationCenterDelegate() = default;
    // How a notification shows while the application is frontmost (PresentationOption bits).
    virtual std::uint32_t willPresent(const NotificationRequest& request) = 0;
    // The user clicked a notification; `completion` must be called once.
    virtual void didReceive(const NotificationResponse& response,
                            std::function<void()> completion) = 0;
};

// Completions may be called on any thread, and may be called before the call returns.
class NotificationCenter {
  public:
    virtual ~NotificationCenter() = default;

    // `options` is a set of AuthorizationOption bits.
    virtual void requestAuthorization(
        std::uint32_t options, std::function<void(bool granted, NotificationError)> done) = 0;
    virtual void getNotificationSettings(std::function<void(NotificationSettings)> done) = 0;
    virtual void add(NotificationRequest request, std::function<void(NotificationError)> done) = 0;
    // Removes delivered notifications by identifier; unknown identifiers are ignored.
    virtual void removeDeliveredNotifications(const std::vector<std::string>& identifiers) = 0;
    // The delegate is not owned and must outlive the centre or be replaced first.
    virtual void setDelegate(NotificationCenterDelegate* delegate) = 0;
};

// Where no notification server runs (as on CI): permission is refused and nothing is shown.
class UnavailableNotificationCenter final : public NotificationCenter {
  public:
    static constexpr const char* reason = "No notification server is running on this desktop.";

    void requestAuthorization(std::uint32_t,
                              std::function<void(bool, NotificationError)> done) override {
        done(false, std::string(reason));
    }
    void getNotificationSettings(std::function<void(NotificationSettings)> done) override {
        done({AuthorizationStatus::denied});
    }
    void add(NotificationRequest, std::function<void(NotificationError)> done) override {
        done(std::string(reason));
    }
    void removeDeliveredNotifications(const std::vector<std::string>&) override {}
    void setDelegate(NotificationCenterDelegate*) override {}
};

}  // namespace tw::platform::desktop
