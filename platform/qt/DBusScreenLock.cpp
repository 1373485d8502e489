#include "platform/qt/DBusScreenLock.hpp"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>

#include "platform/qt/DBusPowerAssertions.hpp"

namespace tw::platform::qt {

namespace {
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
}

DBusScreenLock::DBusScreenLock(QDBusConnection system)
    : system_(system), anchor_(std::make_unique<QObject>()) {}

DBusScreenLock::~DBusScreenLock() = default;

void DBusScreenLock::lockNow() {
    if (!system_.isConnected()) return;
    auto find = QDBusMessage::createMethodCall(logind::service, logind::path, logind::interface,
                                               "GetSessionByPID");
    find << uint(::getpid());
    auto* watcher = new QDBusPendingCallWatcher(system_.asyncCall(find), anchor_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, anchor_.get(),
                     [system = system_](QDBusPendingCallWatcher* call) mutable {
                         call->deleteLater();
                         QDBusPendingReply<QDBusObjectPath> session = *call;
                         if (session.isError()) return;
                         auto lock = QDBusMessage::createMethodCall(
                             logind::service, session.value().path(), kSessionInterface, "Lock");
                         system.asyncCall(lock);
                     });
}

}  // namespace tw::platform::qt
