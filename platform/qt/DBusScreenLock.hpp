#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "platform/desktop/ScreenLock.hpp"

namespace tw::platform::qt {

// Asks logind for this process's session: "auto" (the caller's session, or the user's graphical
// session for a process outside any, as applications started as user services are), then, for
// logind before version 243, the session of this process id. `found` gets its object path on the
// event loop, unless `context` is gone by then; without a session it is never called.
void findLogindSession(QDBusConnection system, QObject* context,
                       std::function<void(const QDBusObjectPath& session)> found);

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

// Tells whether the session's screen is locked, from logind's "LockedHint" of this process's
// session, which the desktop's screen locker keeps: once when it is found locked at start, then
// at every change logind announces. Only logind's own announcements count. Without a system
// bus, without logind or without a session it tells nothing and waits for nothing.
class DBusScreenLockWatcher final : public QObject {
    Q_OBJECT
  public:
    explicit DBusScreenLockWatcher(std::function<void(bool locked)> changed,
                                   QDBusConnection system = QDBusConnection::systemBus(),
                                   QObject* parent = nullptr);

    // As last told; false until logind said otherwise.
    bool locked() const { return locked_; }

  private Q_SLOTS:
    void propertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated);

  private:
    void follow(const QDBusObjectPath& session);
    void readHint();
    void report(bool locked);

    std::function<void(bool)> changed_;
    QDBusConnection system_;
    QString session_;
    bool locked_ = false;
};

}  // namespace tw::platform::qt
