#pragma once

// The user-notification centre on the Linux desktop: the freedesktop notification server
// ("org.freedesktop.Notifications") on the session bus. Notifications are allowed while a server
// owns the name; a click is the server's "default" action.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <map>
#include <optional>

#include "platform/desktop/UserNotifications.hpp"

namespace tw::platform::qt {

class DBusNotificationCenter final : public QObject, public desktop::NotificationCenter {
    Q_OBJECT
  public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";
    static constexpr const char* interface = "org.freedesktop.Notifications";
    static constexpr const char* appName = "Tidewarden";

    explicit DBusNotificationCenter(QDBusConnection connection = QDBusConnection::sessionBus(),
                                    QObject* parent = nullptr);

    void requestAuthorization(std::uint32_t options,
                              std::function<void(bool, desktop::NotificationError)> done) override;
    void getNotificationSettings(std::function<void(desktop::NotificationSettings)> done) override;
    void add(desktop::NotificationRequest request,
             std::function<void(desktop::NotificationError)> done) override;
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
    void setDelegate(desktop::NotificationCenterDelegate* delegate) override {
        delegate_ = delegate;
    }

    // Text shown as is: the markup characters of a server that reads markup are escaped.
    static QString plainBody(const QString& text, bool serverTakesMarkup);

  private slots:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

  private:
    // Why nothing can be shown; none while a server owns the name.
    std::optional<std::string> unavailableReason() const;
    void send(desktop::NotificationRequest request,
              std::function<void(desktop::NotificationError)> done);

    QDBusConnection connection_;
    desktop::NotificationCenterDelegate* delegate_ = nullptr;
    // What the model posted, by the server's id, until the server closes it.
    std::map<uint, desktop::NotificationRequest> delivered_;
    std::optional<bool> markup_;
};

}  // namespace tw::platform::qt
