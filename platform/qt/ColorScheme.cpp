#include "platform/qt/ColorScheme.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace tw::platform::qt {

namespace {

QDBusMessage readCall() {
    // "Read" rather than the newer "ReadOne": every version of the portal answers it (with the
    // value wrapped in one more variant, which `fromPortalValue` unwraps).
    QDBusMessage call = QDBusMessage::createMethodCall(
        PortalColorScheme::service, PortalColorScheme::path, PortalColorScheme::interface, "Read");
    call << QString::fromLatin1(PortalColorScheme::settingsNamespace)
         << QString::fromLatin1(PortalColorScheme::key);
    return call;
}

}  // namespace

PortalColorScheme::PortalColorScheme(QDBusConnection connection,
                                     std::chrono::milliseconds firstAnswerWithin, QObject* parent)
    : ColorSchemeSource(parent), connection_(std::move(connection)) {
    if (!connection_.isConnected()) return;
    // The slot's signature names QDBusVariant: the type must be known before connecting.
    qRegisterMetaType<QDBusVariant>();
    connection_.connect(service, path, interface, "SettingChanged", this,
                        SLOT(settingChanged(QString, QString, QDBusVariant)));
    if (firstAnswerWithin.count() <= 0) {
        readLater();
        return;
    }
    const QDBusMessage reply =
        connection_.call(readCall(), QDBus::Block, static_cast<int>(firstAnswerWithin.count()));
    if (reply.type() == QDBusMessage::ReplyMessage) {
        if (!reply.arguments().isEmpty()) update(fromPortalValue(reply.arguments().constFirst()));
        return;
    }
    // Only a portal that took longer than the wait may still answer; any other error (no portal
    // on the bus, no such setting) is its answer.
    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        error == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
        error == QLatin1String("org.freedesktop.DBus.Error.TimedOut")) {
        readLater();
    }
}

void PortalColorScheme::readLater() {
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(readCall()), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &PortalColorScheme::readFinished);
}

ColorScheme PortalColorScheme::fromPortalValue(const QVariant& value) {
    QVariant v = value;
    // A portal wraps the setting in up to two variants; the bound keeps a hostile peer's deep
    // nesting from costing more.
    for (int depth = 0; depth < 4 && v.userType() == qMetaTypeId<QDBusVariant>(); ++depth) {
        v = v.value<QDBusVariant>().variant();
    }
    // The portal sends an unsigned 32-bit number; a signed one is taken too, nothing else.
    qint64 number = -1;
    if (v.typeId() == QMetaType::UInt)
        number = v.toUInt();
    else if (v.typeId() == QMetaType::Int)
        number = v.toInt();
    switch (number) {
        case 1:
            return ColorScheme::preferDark;
        case 2:
            return ColorScheme::preferLight;
        default:
            return ColorScheme::noPreference;
    }
}

void PortalColorScheme::readFinished(QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    // A change signalled while the read was under way is newer than the read's answer.
    if (changedBeforeFirstRead_) return;
    QDBusPendingReply<QDBusVariant> reply = *watcher;
    if (reply.isError()) return;  // no portal, or no such setting: no preference
    update(fromPortalValue(QVariant::fromValue(reply.value())));
}

void PortalColorScheme::settingChanged(const QString& ns, const QString& k,
                                       const QDBusVariant& value) {
    if (ns != QLatin1String(settingsNamespace) || k != QLatin1String(key)) return;
    changedBeforeFirstRead_ = true;
    update(fromPortalValue(QVariant::fromValue(value)));
}

void PortalColorScheme::update(ColorScheme scheme) {
    if (scheme == scheme_) return;
    scheme_ = scheme;
    Q_EMIT colorSchemeChanged();
}

}  // namespace tw::platform::qt
