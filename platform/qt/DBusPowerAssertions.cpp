#include "platform/qt/DBusPowerAssertions.hpp"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>

#include "platform/qt/QtStrings.hpp"

namespace tw::platform::qt {

namespace {

constexpr int kCallTimeoutMs = 2000;

std::string replyError(const QDBusMessage& reply, const char* what) {
    return std::string(what) + " (" + reply.errorMessage().toStdString() + ").";
}

}  // namespace

DBusPowerAssertions::DBusPowerAssertions(QDBusConnection system, QDBusConnection session)
    : system_(system), session_(session) {}

DBusPowerAssertions::~DBusPowerAssertions() {
    while (!held_.empty()) release(held_.begin()->first);
}

desktop::AssertionResult DBusPowerAssertions::create(desktop::AssertionType type,
                                                     std::string_view name) {
    const QString why = toQString(name);
    Held held;
    if (type == desktop::AssertionType::preventUserIdleSystemSleep) {
        if (!system_.isConnected()) {
            return {0, "There is no system bus to ask logind to keep the computer awake."};
        }
        auto call = QDBusMessage::createMethodCall(logind::service, logind::path, logind::interface,
                                                   "Inhibit");
        call << QStringLiteral("idle") << QStringLiteral("Tidewarden") << why
             << QStringLiteral("block");
        auto reply = system_.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return {0, replyError(reply, "logind did not take the idle inhibitor")};
        }
        auto fd = reply.arguments().first().value<QDBusUnixFileDescriptor>();
        if (!fd.isValid()) return {0, "logind answered without an inhibitor."};
        held.inhibitorFd = ::dup(fd.fileDescriptor());  // ours to close when released
        if (held.inhibitorFd < 0) return {0, "The idle inhibitor could not be kept open."};
    } else {
        if (!session_.isConnected()) {
            return {0, "There is no session bus to keep the screens on."};
        }
        auto call = QDBusMessage::createMethodCall(screensaver::service, screensaver::path,
                                                   screensaver::interface, "Inhibit");
        call << QStringLiteral("Tidewarden") << why;
        auto reply = session_.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return {0, replyError(reply, "The screen saver did not take the inhibit request")};
        }
        held.cookie = reply.arguments().first().toUInt();
    }
    auto id = nextId_++;
    held_.emplace(id, held);
    return {id, {}};
}

void DBusPowerAssertions::release(desktop::AssertionID id) {
    auto it = held_.find(id);
    if (it == held_.end()) return;
    if (it->second.inhibitorFd >= 0) ::close(it->second.inhibitorFd);
    if (it->second.cookie) {
        auto call = QDBusMessage::createMethodCall(screensaver::service, screensaver::path,
                                                   screensaver::interface, "UnInhibit");
        call << *it->second.cookie;
        session_.asyncCall(call);
    }
    held_.erase(it);
}

DBusWorkspaceWatcher::DBusWorkspaceWatcher(std::function<void(bool)> sleeping,
                                           std::function<void(bool)> screens,
                                           QDBusConnection system, QDBusConnection session,
                                           QObject* parent)
    : QObject(parent), sleeping_(std::move(sleeping)), screens_(std::move(screens)) {
    system.connect(QString(), logind::path, logind::interface, "PrepareForSleep", this,
                   SLOT(prepareForSleep(bool)));
    session.connect(QString(), screensaver::path, screensaver::interface, "ActiveChanged", this,
                    SLOT(screenSaverActiveChanged(bool)));
}

void DBusWorkspaceWatcher::prepareForSleep(bool start) {
    if (sleeping_) sleeping_(start);
}

void DBusWorkspaceWatcher::screenSaverActiveChanged(bool active) {
    if (screens_) screens_(active);
}

}  // namespace tw::platform::qt
