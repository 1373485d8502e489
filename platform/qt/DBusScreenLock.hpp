#pragma once

#include <QDBusConnection>
#include <memory>

#include "platform/desktop/ScreenLock.hpp"

class QObject;

namespace tw::platform::qt {

// Locks the screen through logind: the caller's session (or, for a process outside any, the
// user's graphical session) is asked to lock, which the desktop's screen locker then does.
// Without a system bus, without logind, or without a session nothing happens and nothing is
// reported.
class DBusScreenLock final : public desktop::ScreenLock {
  public:
    explicit DBusScreenLock(QDBusConnection system = QDBusConnection::systemBus());
    ~DBusScreenLock() override;
    DBusScreenLock(const DBusScreenLock&) = delete;
    DBusScreenLock& operator=(const DBusScreenLock&) = delete;

    // Returns at once; the bus is answered as the event loop runs.
    void lockNow() override;

  private:
    QDBusConnection system_;
    std::unique_ptr<QObject> anchor_;  // parent of the calls still waiting for logind
};

}  // namespace tw::platform::qt
