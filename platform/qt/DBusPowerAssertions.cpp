/*
 * Turns requests to stay awake into D-Bus calls and keeps what has to be given back afterwards.
 * Depending on the type, create asks logind on the system bus or the screen saver on the session
 * bus, and stores the descriptor or cookie it gets in held_ under a fresh id; release looks that
 * id up and gives back whichever it finds. The watcher works the other way round: it subscribes to
 * one signal on each bus and hands the flag that comes with it to one of two callbacks.
 */
#include "platform/qt/DBusPowerAssertions.hpp"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>

#include "platform/qt/QtStrings.hpp"

namespace tw::platform::qt {

namespace {

// Bounds both blocking calls in create, so the time promised in the header rests on this value.
constexpr int kCallTimeoutMs = 2000;

std::string replyError(const QDBusMessage& reply, const char* what) {
    return std::string(what) + " (" + reply.errorMessage().toStdString() + ").";
}

// Whether nobody on the bus answers to the service's name: this computer does not have it.
bool noSuchService(const QDBusMessage& reply) {
    // Any other error, such as a timeout, counts as the service's refusal and is told with the
    // bus's own message.
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

}  // namespace

DBusPowerAssertions::DBusPowerAssertions(QDBusConnection system, QDBusConnection session)
    : system_(system), session_(session) {}

// Each release erases the entry it is given, so the map shrinks until the loop ends; begin() is
// taken afresh because the erased iterator is no longer valid.
DBusPowerAssertions::~DBusPowerAssertions() {
    while (!held_.empty()) release(held_.begin()->first);
}

desktop::AssertionResult DBusPowerAssertions::create(desktop::AssertionType type,
                                                     std::string_view name) {
    const QString why = toQString(name);
    Held held;
    // Only this type goes to logind; every other value takes the screen saver's branch below.
    if (type == desktop::AssertionType::preventUserIdleSystemSleep) {
        // What the user reads after "couldn't keep your Mac awake": what this computer lacks,
        // in words that need no knowledge of its services' names.
        if (!system_.isConnected()) {
            return {0,
                    "This computer has no system message bus, through which a program asks it "
                    "to stay awake."};
        }
        auto call = QDBusMessage::createMethodCall(logind::service, logind::path, logind::interface,
                                                   "Inhibit");
        // The order is fixed by logind's Inhibit: what is held off, who asks, why, and the mode.
        // "block" holds for as long as the descriptor is open, where "delay" would only postpone.
        call << QStringLiteral("idle") << QStringLiteral("Tidewarden") << why
             << QStringLiteral("block");
        auto reply = system_.call(call, QDBus::Block, kCallTimeoutMs);
        // Tested before the general failure, since a missing service also arrives as an error and
        // would otherwise be told as a refusal.
        if (reply.type() != QDBusMessage::ReplyMessage && noSuchService(reply)) {
            return {0, "This computer has no login manager, which keeps it awake on request."};
        }
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return {0, replyError(reply, "This computer's login manager refused to keep it awake")};
        }
        auto fd = reply.arguments().first().value<QDBusUnixFileDescriptor>();
        if (!fd.isValid()) {
            return {0, "This computer's login manager answered without keeping it awake."};
        }
        // The reply's wrapper closes its own descriptor when it goes out of scope, which would end
        // the inhibitor; the duplicate keeps it going.
        held.inhibitorFd = ::dup(fd.fileDescriptor());  // ours to close when released
        if (held.inhibitorFd < 0) {
            return {0, "The hold that keeps this computer awake could not be kept open."};
        }
    } else {
        if (!session_.isConnected()) {
            return {0,
                    "This computer has no session message bus, through which a program keeps "
                    "its screens on."};
        }
        auto call = QDBusMessage::createMethodCall(screensaver::service, screensaver::path,
                                                   screensaver::interface, "Inhibit");
        call << QStringLiteral("Tidewarden") << why;
        auto reply = session_.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage && noSuchService(reply)) {
            return {0, "This computer has no screen saver service that can keep its screens on."};
        }
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return {0, replyError(reply,
                                  "This computer's screen saver refused to keep the screens on")};
        }
        held.cookie = reply.arguments().first().toUInt();
    }
    // Ids count up from 1, so the 0 returned on failure names no hold. After 1 is released, the
    // next hold is still 2.
    auto id = nextId_++;
    held_.emplace(id, held);
    return {id, {}};
}

void DBusPowerAssertions::release(desktop::AssertionID id) {
    auto it = held_.find(id);
    // An unknown id, an id released before, or the 0 of a failed create does nothing.
    if (it == held_.end()) return;
    if (it->second.inhibitorFd >= 0) ::close(it->second.inhibitorFd);
    if (it->second.cookie) {
        auto call = QDBusMessage::createMethodCall(screensaver::service, screensaver::path,
                                                   screensaver::interface, "UnInhibit");
        call << *it->second.cookie;
        // Sent without waiting for an answer, so releasing does not block as creating does; the
        // entry is dropped whatever the service replies.
        session_.asyncCall(call);
    }
    held_.erase(it);
}

DBusWorkspaceWatcher::DBusWorkspaceWatcher(std::function<void(bool)> sleeping,
                                           std::function<void(bool)> screens,
                                           QDBusConnection system, QDBusConnection session,
                                           QObject* parent)
    : QObject(parent), sleeping_(std::move(sleeping)), screens_(std::move(screens)) {
    // SLOT names the slot by text, so the signature here must match the declaration; a mismatch
    // shows up only at run time, as a failed connection.
    system.connect(QString(), logind::path, logind::interface, "PrepareForSleep", this,
                   SLOT(prepareForSleep(bool)));
    session.connect(QString(), screensaver::path, screensaver::interface, "ActiveChanged", this,
                    SLOT(screenSaverActiveChanged(bool)));
}

void DBusWorkspaceWatcher::prepareForSleep(bool start) {
    // An empty callback is allowed and merely leaves sleep and wake untold.
    if (sleeping_) sleeping_(start);
}

void DBusWorkspaceWatcher::screenSaverActiveChanged(bool active) {
    if (screens_) screens_(active);
}

}  // namespace tw::platform::qt
