#pragma once

// A private D-Bus session bus (its own dbus-daemon) and a fake freedesktop settings portal on
// it that answers the colour-scheme setting and announces changes, so the appearance code can
// be tested against a real bus without touching the desktop's.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "support/Subprocess.hpp"

namespace tw::testing {

class PrivateSessionBus {
  public:
    PrivateSessionBus()
        : daemon_(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                           "--print-address=1"}) {
        if (auto line = daemon_.readLine()) address_ = QString::fromStdString(*line);
    }
    ~PrivateSessionBus() {
        for (const auto& name : names_) QDBusConnection::disconnectFromBus(name);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool started() const { return !address_.isEmpty(); }
    // Where other processes find the bus (DBUS_SESSION_BUS_ADDRESS).
    const QString& address() const { return address_; }

    // A new connection of this process to the private bus.
    QDBusConnection connect(const QString& name) {
        QString unique = name + QString::number(reinterpret_cast<quintptr>(this));
        names_.push_back(unique);
        return QDBusConnection::connectToBus(address_, unique);
    }

  private:
    Subprocess daemon_;
    QString address_;
    std::vector<QString> names_;
};

// Answers org.freedesktop.portal.Settings.Read for "org.freedesktop.appearance"
// "color-scheme" (as a variant inside a variant, as the portal does) and errors for any other
// setting; `setScheme` stores a new value and emits SettingChanged.
class FakeSettingsPortal final : public QDBusVirtualObject {
  public:
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kInterface = "org.freedesktop.portal.Settings";

    FakeSettingsPortal(QDBusConnection connection, uint scheme)
        : connection_(connection), scheme_(scheme) {}

    bool publish() {
        return connection_.registerVirtualObject(kPath, this, QDBusConnection::SingleNode) &&
               connection_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }

    void setScheme(uint scheme) {
        scheme_ = scheme;
        emitChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                   scheme);
    }

    void emitChange(const QString& ns, const QString& key, uint value) {
        QDBusMessage signal =
            QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        signal << ns << key << QVariant::fromValue(QDBusVariant(QVariant(value)));
        connection_.send(signal);
    }

    int reads() const { return reads_; }
    // Answers each read this long after it came, as a portal still starting does.
    void setAnswerDelay(int milliseconds) { answerDelayMs_ = milliseconds; }

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.portal.Settings\">"
            "<method name=\"Read\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" "
            "direction=\"in\"/>"
            "<arg type=\"v\" direction=\"out\"/></method>"
            "<signal name=\"SettingChanged\"><arg type=\"s\"/><arg type=\"s\"/><arg "
            "type=\"v\"/></signal>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(kInterface) ||
            message.member() != QLatin1String("Read")) {
            return false;
        }
        ++reads_;
        const auto args = message.arguments();
        if (args.size() != 2 || args[0].toString() != QLatin1String("org.freedesktop.appearance") ||
            args[1].toString() != QLatin1String("color-scheme")) {
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                         QStringLiteral("Requested setting not found")));
            return true;
        }
        QDBusVariant inner{QVariant(scheme_)};
        const QDBusMessage reply =
            message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(inner))));
        if (answerDelayMs_ > 0) {
            QDBusConnection later = connection;
            QTimer::singleShot(answerDelayMs_, [later, reply]() mutable { later.send(reply); });
        } else {
            connection.send(reply);
        }
        return true;
    }

  private:
    QDBusConnection connection_;
    uint scheme_;
    int reads_ = 0;
    int answerDelayMs_ = 0;
};

}  // namespace tw::testing
