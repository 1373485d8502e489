/*
 * The test publishes the object, and Qt then passes each method call on its path to
 * handleMessage(), which tells them apart by member name and argument count and sends the reply
 * itself. What arrives is kept in two public lists, one of notifications and one of closed ids,
 * for the test to read. Clicks go the other way, as a signal sent by click().
 */
#pragma once

// A freedesktop notification server on a private bus, for the tests of what posts notifications.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>
#include <vector>

#include "platform/qt/DBusNotifications.hpp"

namespace tw::testing {

// A notification server on the private bus: records what it is asked to show, gives ids from
// 7 up, says whether it reads body markup, and can play a click.
class FakeNotificationServer final : public QDBusVirtualObject {
  public:
    struct Shown {
        uint id;
        QString app, summary, body;
        QStringList actions;
        QVariantMap hints;
    };

    FakeNotificationServer(QDBusConnection connection, bool markup)
        : connection_(connection), markup_(markup) {}

    // The object is registered before the name is claimed, so a client that waits for the name
    // finds the object there. False when either step fails.
    bool publish() {
        return connection_.registerVirtualObject(platform::qt::DBusNotificationCenter::path, this,
                                                 QDBusConnection::SingleNode) &&
               connection_.registerService(platform::qt::DBusNotificationCenter::service);
    }

    // The id is not looked up in `shown`, so a test can also play a click on a notification this
    // server never gave out.
    void click(uint id, const QString& action = "default") {
        auto signal = QDBusMessage::createSignal(platform::qt::DBusNotificationCenter::path,
                                                 platform::qt::DBusNotificationCenter::interface,
                                                 "ActionInvoked");
        signal << id << action;
        connection_.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const auto args = message.arguments();
        if (message.member() == "GetCapabilities") {
            QStringList caps{"body", "actions"};
            if (markup_) caps << "body-markup";
            connection.send(message.createReply(caps));
        } else if (message.member() == "Notify" && args.size() == 8) {
            // The braces evaluate in order and nextId++ yields the old value: the first
            // notification gets 7, the next 8. Arguments 1, 2 and 7 (the id to replace, the icon
            // and the timeout) are ignored, so a replacement is listed as a new entry with a new
            // id.
            Shown s{nextId++,           args[0].toString(),     args[3].toString(),
                    args[4].toString(), args[5].toStringList(), {}};
            // Qt leaves a map inside a message marshalled as a QDBusArgument, so the hints have to
            // be streamed out into the QVariantMap.
            args[6].value<QDBusArgument>() >> s.hints;
            shown.push_back(s);
            connection.send(message.createReply(s.id));
        } else if (message.member() == "CloseNotification" && args.size() == 1) {
            // Only the id is noted: the entry stays in `shown`, and no signal about the closing is
            // sent.
            closed.push_back(args[0].toUInt());
            connection.send(message.createReply());
        } else {
            // Tells Qt the call was not handled, so the caller gets an error reply. A Notify
            // without exactly eight arguments ends here too.
            return false;
        }
        return true;
    }

    std::vector<Shown> shown;
    std::vector<uint> closed;

  private:
    QDBusConnection connection_;
    bool markup_;
    uint nextId = 7;
};

}  // namespace tw::testing
