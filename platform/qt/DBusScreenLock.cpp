#include "platform/qt/DBusScreenLock.hpp"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <functional>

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
    QObject* anchor = anchor_.get();
    QDBusConnection system = system_;
    // Asks logind for a session with `call`; on an answer locks it, on an error tries `next`.
    auto ask = [anchor, system](QDBusMessage call, std::function<void()> next) mutable {
        auto* watcher = new QDBusPendingCallWatcher(system.asyncCall(call), anchor);
        QObject::connect(
            watcher, &QDBusPendingCallWatcher::finished, anchor,
            [system, next](QDBusPendingCallWatcher* answered) mutable {
                answered->deleteLater();
                QDBusPendingReply<QDBusObjectPath> session = *answered;
                if (session.isError()) {
                    if (next) next();
                    return;
                }
                system.asyncCall(QDBusMessage::createMethodCall(
                    logind::service, session.value().path(), kSessionInterface, "Lock"));
            });
    };
    // "auto" is the caller's session, or the user's graphical session when the caller runs
    // outside any (as applications started as user services do); logind before version 243
    // does not know it, so the session of this process is asked for next.
    auto byProcess = QDBusMessage::createMethodCall(logind::service, logind::path,
                                                    logind::interface, "GetSessionByPID");
    byProcess << uint(::getpid());
    auto automatic = QDBusMessage::createMethodCall(logind::service, logind::path,
                                                    logind::interface, "GetSession");
    automatic << QStringLiteral("auto");
    ask(automatic, [ask, byProcess]() mutable { ask(byProcess, nullptr); });
}

}  // namespace tw::platform::qt
