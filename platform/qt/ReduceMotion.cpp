/*
 * Merges two portal settings into one answer about reduced motion. The constructor subscribes to
 * changes and sends two asynchronous reads; replies and change signals alike pass through
 * fromPortalValue, which turns a raw value into yes, no or none, and then store, which keeps one
 * result per namespace. Once a change to a setting has been seen, a late read reply for it is
 * discarded.
 */
#include "platform/qt/ReduceMotion.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace tw::platform::qt {
namespace {

constexpr const char* kStandardNamespace = "org.freedesktop.appearance";
constexpr const char* kStandardKey = "reduced-motion";
constexpr const char* kGnomeNamespace = "org.gnome.desktop.interface";
constexpr const char* kGnomeKey = "enable-animations";

}  // namespace

PortalReduceMotion::PortalReduceMotion(QDBusConnection connection, QObject* parent)
    : ReduceMotion(parent), connection_(std::move(connection)) {
    // With no bus both results stay empty, so reduceMotion() keeps answering false.
    if (!connection_.isConnected()) return;
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the reads go out, so a change made just after a read is answered cannot
    // slip by.
    connection_.connect(service, path, interface, "SettingChanged", this,
                        SLOT(settingChanged(QString, QString, QDBusVariant)));
    read(kStandardNamespace, kStandardKey);
    read(kGnomeNamespace, kGnomeKey);
}

std::optional<bool> PortalReduceMotion::fromPortalValue(const QString& ns, const QString& key,
                                                        const QVariant& value) {
    // "Read" wraps its answer in an extra variant, so layers are peeled until a plain value shows.
    // One still wrapped after four peels matches no type below and yields none.
    QVariant v = value;
    // Bounded, so a peer's deep nesting costs nothing more.
    for (int depth = 0; depth < 4 && v.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    if (ns == QLatin1String(kStandardNamespace) && key == QLatin1String(kStandardKey)) {
        // Only 1 asks for less motion: 0 or 2 gives false, while a string gives none.
        if (v.typeId() == QMetaType::UInt) return v.toUInt() == 1;
        if (v.typeId() == QMetaType::Int) return v.toInt() == 1;
        return std::nullopt;
    }
    if (ns == QLatin1String(kGnomeNamespace) && key == QLatin1String(kGnomeKey)) {
        // The sense is inverted: animations enabled (true) means no wish for less motion (false).
        if (v.typeId() == QMetaType::Bool) return !v.toBool();
        return std::nullopt;
    }
    return std::nullopt;
}

void PortalReduceMotion::read(const char* ns, const char* key) {
    // "Read" rather than "ReadOne": every portal version answers it.
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, "Read");
    const QString settingsNamespace = QString::fromLatin1(ns);
    const QString settingKey = QString::fromLatin1(key);
    call << settingsNamespace << settingKey;
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, settingsNamespace, settingKey](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const bool standard = settingsNamespace == QLatin1String(kStandardNamespace);
                // A change announced while the read was under way is newer than its answer.
                if (standard ? standardChanged_ : gnomeChanged_) return;
                QDBusPendingReply<QDBusVariant> reply = *w;
                if (reply.isError()) return;  // no portal or no such setting: motion allowed
                store(settingsNamespace, fromPortalValue(settingsNamespace, settingKey,
                                                         QVariant::fromValue(reply.value())));
            });
}

void PortalReduceMotion::settingChanged(const QString& ns, const QString& key,
                                        const QDBusVariant& value) {
    const bool standard =
        ns == QLatin1String(kStandardNamespace) && key == QLatin1String(kStandardKey);
    const bool gnome = ns == QLatin1String(kGnomeNamespace) && key == QLatin1String(kGnomeKey);
    // The portal announces other settings by the same signal; they must not reach store, which
    // would file them under gnome_.
    if (!standard && !gnome) return;
    (standard ? standardChanged_ : gnomeChanged_) = true;
    store(ns, fromPortalValue(ns, key, QVariant::fromValue(value)));
}

void PortalReduceMotion::store(const QString& ns, std::optional<bool> reduce) {
    // Compares the combined answer, not the single setting: if standard_ is true and gnome_ goes
    // from none to true, the answer stays true and nothing is emitted.
    const bool before = reduceMotion();
    (ns == QLatin1String(kStandardNamespace) ? standard_ : gnome_) = reduce;
    if (reduceMotion() != before) Q_EMIT reduceMotionChanged();
}

ReduceMotion& desktopReduceMotion() {
    static auto* shared = new PortalReduceMotion();  // lives as long as the program
    return *shared;
}

}  // namespace tw::platform::qt
