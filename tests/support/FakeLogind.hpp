#pragma once

// logind on a private bus that plays the system bus: the manager finds the caller's session by
// name ("auto", unless it plays a logind too old to know it) or by process; the session locks
// when asked, answers its "LockedHint" property and announces changes of it as logind does.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <string>
#include <vector>

namespace tw::testing {

class FakeLogind final : public QDBusVirtualObject {
  public:
    static constexpr const char* kService = "org.freedesktop.login1";
    static constexpr const char* kManagerPath = "/org/freedesktop/login1";
    static constexpr const char* kManager = "org.freedesktop.login1.Manager";
    static constexpr const char* kSession = "/org/freedesktop/login1/session/_32";
    static constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
    static constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

    // Serves the manager and its sessions on `connection` under logind's name.
    bool publish(QDBusConnection connection) {
        connection_ = connection;
        return connection.registerVirtualObject(kManagerPath, this, QDBusConnection::SubPath) &&
               connection.registerService(kService);
    }

    // Stores the session's lock and announces it, as a screen locker that tells logind does.
    // `invalidateOnly` announces that it changed without its value, as PropertiesChanged may.
    void setLockedHint(bool locked, bool invalidateOnly = false) {
        lockedHint = locked;
        QVariantMap changed;
        QStringList invalidated;
        if (invalidateOnly) {
            invalidated << QStringLiteral("LockedHint");
        } else {
            changed.insert(QStringLiteral("LockedHint"), locked);
        }
        announce(connection_, kSessionInterface, changed, invalidated);
    }

    QDBusConnection connection() const { return connection_; }

    // A PropertiesChanged signal on the session's path, from `from`.
    static void announce(QDBusConnection from, const QString& interface, const QVariantMap& changed,
                         const QStringList& invalidated = {}) {
        auto signal =
            QDBusMessage::createSignal(kSession, kProperties, QStringLiteral("PropertiesChanged"));
        signal << interface << changed << invalidated;
        from.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const auto args = message.arguments();
        if (message.path() == kManagerPath && message.interface() == kManager &&
            message.member() == "GetSession") {
            askedFor.push_back(args.value(0).toString().toStdString());
            if (!knowsAuto || !inSession) {
                connection.send(message.createErrorReply("org.freedesktop.login1.NoSuchSession",
                                                         "No session 'auto' known"));
                return true;
            }
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kSession))));
            return true;
        }
        if (message.path() == kManagerPath && message.interface() == kManager &&
            message.member() == "GetSessionByPID") {
            askedFor.push_back(std::to_string(args.value(0).toUInt()));
            if (!inSession) {
                connection.send(message.createErrorReply("org.freedesktop.login1.NoSessionForPID",
                                                         "PID does not belong to any session"));
                return true;
            }
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kSession))));
            return true;
        }
        if (message.path() != kSession) return false;
        if (message.interface() == kSessionInterface && message.member() == "Lock") {
            locked.push_back(message.path().toStdString());
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() == kProperties && message.member() == "Get") {
            ++hintReads;
            if (args.value(0).toString() != kSessionInterface ||
                args.value(1).toString() != QLatin1String("LockedHint")) {
                connection.send(message.createErrorReply(
                    "org.freedesktop.DBus.Error.UnknownProperty", "Unknown property"));
                return true;
            }
            connection.send(
                message.createReply(QVariant::fromValue(QDBusVariant(QVariant(lockedHint)))));
            return true;
        }
        return false;
    }

    bool inSession = true;
    bool knowsAuto = true;
    bool lockedHint = false;
    int hintReads = 0;
    std::vector<std::string> askedFor;
    std::vector<std::string> locked;

  private:
    QDBusConnection connection_{QStringLiteral("tw-fake-logind-unpublished")};
};

}  // namespace tw::testing
