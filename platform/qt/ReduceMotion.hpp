#pragma once

// The desktop's wish for less motion, as the freedesktop settings portal publishes it: the
// standard "org.freedesktop.appearance" / "reduced-motion" (1 asks for less motion) and GNOME's
// "org.gnome.desktop.interface" / "enable-animations" (false turns animations off). Views that
// animate on their own clock (not ordinary transitions) stop while it is on.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

class QDBusPendingCallWatcher;
class QDBusVariant;

namespace tw::platform::qt {

class ReduceMotion : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    virtual bool reduceMotion() const = 0;

  Q_SIGNALS:
    // Emitted after `reduceMotion()` changed its answer.
    void reduceMotionChanged();
};

// Reads both settings from the portal on a D-Bus connection and follows their changes. Until
// the first answers arrive, without a portal, and for values of an unexpected type, motion is
// allowed.
class PortalReduceMotion final : public ReduceMotion {
    Q_OBJECT
  public:
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* path = "/org/freedesktop/portal/desktop";
    static constexpr const char* interface = "org.freedesktop.portal.Settings";

    explicit PortalReduceMotion(QDBusConnection connection = QDBusConnection::sessionBus(),
                                QObject* parent = nullptr);

    bool reduceMotion() const override {
        return standard_.value_or(false) || gnome_.value_or(false);
    }

    // What one setting says, (possibly a variant inside variants): true asks for less motion,
    // false allows it, none when the setting is not one of the two or its value is unexpected.
    static std::optional<bool> fromPortalValue(const QString& settingsNamespace, const QString& key,
                                               const QVariant& value);

  private Q_SLOTS:
    void settingChanged(const QString& settingsNamespace, const QString& key,
                        const QDBusVariant& value);

  private:
    void read(const char* settingsNamespace, const char* key);
    void store(const QString& settingsNamespace, std::optional<bool> reduce);

    QDBusConnection connection_;
    std::optional<bool> standard_;
    std::optional<bool> gnome_;
    bool standardChanged_ = false;
    bool gnomeChanged_ = false;
};

// The desktop's setting on the session bus, made on first use (after the Qt application) and
// kept for the life of the program.
ReduceMotion& desktopReduceMotion();

}  // namespace tw::platform::qt
