#pragma once

// Power assertions and sleep/screen events on the Linux desktop: logind's idle inhibitor on the
// system bus keeps the machine awake, the screen saver's inhibit call on the session bus keeps
// the screens on; logind announces sleep and wake, the screen saver the screens going dark.

#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <map>

#include "platform/desktop/PowerAssertions.hpp"

namespace tw::platform::qt {

namespace logind {
inline constexpr const char* service = "org.freedesktop.login1";
inline constexpr const char* path = "/org/freedesktop/login1";
inline constexpr const char* interface = "org.freedesktop.login1.Manager";
}  // namespace logind

namespace screensaver {
inline constexpr const char* service = "org.freedesktop.ScreenSaver";
inline constexpr const char* path = "/org/freedesktop/ScreenSaver";
inline constexpr const char* interface = "org.freedesktop.ScreenSaver";
}  // namespace screensaver

class DBusPowerAssertions final : public desktop::PowerAssertions {
  public:
    explicit DBusPowerAssertions(QDBusConnection system = QDBusConnection::systemBus(),
                                 QDBusConnection session = QDBusConnection::sessionBus());
    ~DBusPowerAssertions() override;
    DBusPowerAssertions(const DBusPowerAssertions&) = delete;
    DBusPowerAssertions& operator=(const DBusPowerAssertions&) = delete;

    // Blocks for at most two seconds while the service answers.
    desktop::AssertionResult create(desktop::AssertionType type, std::string_view name) override;
    void release(desktop::AssertionID id) override;

  private:
    struct Held {
        int inhibitorFd = -1;        // logind: the inhibitor lasts while this descriptor is open
        std::optional<uint> cookie;  // screen saver
    };

    QDBusConnection system_;
    QDBusConnection session_;
    std::map<desktop::AssertionID, Held> held_;
    desktop::AssertionID nextId_ = 1;
};

// Tells of sleep and wake (logind's PrepareForSleep: true before sleeping, false after waking)
// and of the screens going dark and coming back (the screen saver's ActiveChanged), for the shell
// to pass on as workspace events. Without a bus nothing is told.
class DBusWorkspaceWatcher final : public QObject {
    Q_OBJECT
  public:
    DBusWorkspaceWatcher(std::function<void(bool goingToSleep)> sleeping,
                         std::function<void(bool screensOff)> screens,
                         QDBusConnection system = QDBusConnection::systemBus(),
                         QDBusConnection session = QDBusConnection::sessionBus(),
                         QObject* parent = nullptr);

  private Q_SLOTS:
    void prepareForSleep(bool start);
    void screenSaverActiveChanged(bool active);

  private:
    std::function<void(bool)> sleeping_;
    std::function<void(bool)> screens_;
};

}  // namespace tw::platform::qt
