/*
 * Posts notifications to the desktop's server over D-Bus and passes clicks on them to a delegate.
 * add refuses at once when no server is there; otherwise it learns whether the server reads
 * markup, unless that is known, and send posts the request. The id in the server's reply becomes
 * the key in `delivered_`, through which clicks, closings and removals find their request. Replies
 * and signals come through the event loop, so a posted request completes only while that runs.
 */
#include "platform/qt/DBusNotifications.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace tw::platform::qt {

DBusNotificationCenter::DBusNotificationCenter(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(connection) {
    // SLOT matches by text at run time, so the parameter types here must be spelled as in the
    // slots' declarations.
    connection_.connect(QString(), path, interface, "ActionInvoked", this,
                        SLOT(actionInvoked(uint, QString)));
    connection_.connect(QString(), path, interface, "NotificationClosed", this,
                        SLOT(notificationClosed(uint, uint)));
}

std::optional<std::string> DBusNotificationCenter::unavailableReason() const {
    if (!connection_.isConnected()) {
        return "There is no session bus to reach a notification server.";
    }
    // Asked of the bus at each call, so a server that starts or stops later is noticed. A failed
    // query yields false and reads as no server.
    auto* bus = connection_.interface();
    if (!bus || !bus->isServiceRegistered(service).value()) {
        return "No notification server is running on this desktop.";
    }
    return std::nullopt;
}

void DBusNotificationCenter::requestAuthorization(
    std::uint32_t, std::function<void(bool, desktop::NotificationError)> done) {
    // The desktop has no per-application permission: a running server is the permission, and
    // its absence is reported as "turned off" rather than as a failure of the request.
    done(!unavailableReason().has_value(), std::nullopt);
}

void DBusNotificationCenter::getNotificationSettings(
    std::function<void(desktop::NotificationSettings)> done) {
    done({unavailableReason() ? desktop::AuthorizationStatus::denied
                              : desktop::AuthorizationStatus::authorized});
}

QString DBusNotificationCenter::plainBody(const QString& text, bool serverTakesMarkup) {
    // For a server that reads markup, "a < b" is sent as "a &lt; b"; any other would show the
    // escape literally.
    return serverTakesMarkup ? text.toHtmlEscaped() : text;
}

void DBusNotificationCenter::add(desktop::NotificationRequest request,
                                 std::function<void(desktop::NotificationError)> done) {
    if (auto reason = unavailableReason()) {
        done(reason);
        return;
    }
    // Tests whether the answer is known, not what it is: a stored false also skips the question.
    if (markup_) {
        send(std::move(request), std::move(done));
        return;
    }
    // Asked once, without blocking: the server may live in this very process (as in tests).
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, "GetCapabilities");
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, request = std::move(request),
             done = std::move(done)](QDBusPendingCallWatcher* w) mutable {
                // Several adds may be waiting on this question at once; the first answer settles
                // `markup_` and later ones leave it.
                QDBusPendingReply<QStringList> reply = *w;
                w->deleteLater();
                // Unknown: escaping is harmless where markup is not read.
                if (!markup_) markup_ = reply.isError() || reply.value().contains("body-markup");
                // Moving the captured request and callback out is why the lambda is mutable.
                send(std::move(request), std::move(done));
            });
}

void DBusNotificationCenter::send(desktop::NotificationRequest request,
                                  std::function<void(desktop::NotificationError)> done) {
    QVariantMap hints;
    // The hint is the reverse of the request's flag: a request with sound sends false.
    hints.insert("suppress-sound", !request.content.sound);
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, "Notify");
    // Notify takes its arguments by position and exact type, hence the explicit uint and int. The
    // 0 replaces no earlier notification, the empty string names no icon, and -1 leaves the expiry
    // to the server. Actions come in pairs of key and label, and the key "default" is what
    // actionInvoked compares with.
    call << QString(appName) << uint(0) << QString()
         << QString::fromStdString(request.content.title)
         << plainBody(QString::fromStdString(request.content.body), markup_.value_or(true))
         << QStringList{"default", "Open"} << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, request = std::move(request),
             done = std::move(done)](QDBusPendingCallWatcher* w) mutable {
                QDBusPendingReply<uint> reply = *w;
                w->deleteLater();
                if (reply.isError()) {
                    done(reply.error().message().toStdString());
                    return;
                }
                // The id is known only from this reply, so until then a click or a removal does
                // not find the request.
                delivered_[reply.value()] = std::move(request);
                done(std::nullopt);
            });
}

void DBusNotificationCenter::removeDeliveredNotifications(
    const std::vector<std::string>& identifiers) {
    for (auto it = delivered_.begin(); it != delivered_.end();) {
        bool named = false;
        for (const auto& id : identifiers) named = named || it->second.identifier == id;
        if (!named) {
            ++it;
            continue;
        }
        // Every entry with a listed identifier is closed, so requests posted twice under one
        // identifier both go.
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, path, interface, "CloseNotification");
        call << it->first;
        connection_.asyncCall(call);
        // Dropped without waiting for the server; its later closing signal then finds no entry and
        // changes nothing. Taking the iterator from erase keeps the loop valid.
        it = delivered_.erase(it);
    }
}

void DBusNotificationCenter::actionInvoked(uint id, const QString& action) {
    if (action != QLatin1String("default") || !delegate_) return;
    auto it = delivered_.find(id);
    if (it == delivered_.end()) return;  // another application's, or already closed
    // The entry stays after a click; it goes when the server reports the notification closed.
    delegate_->didReceive({it->second}, [] {});
}

void DBusNotificationCenter::notificationClosed(uint id, uint) {
    delivered_.erase(id);
}

}  // namespace tw::platform::qt
