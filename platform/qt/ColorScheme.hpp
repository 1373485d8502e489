#pragma once

// The desktop's light or dark preference, as the freedesktop settings portal publishes it
// ("org.freedesktop.appearance" / "color-scheme"). This is what "follow the system" means for
// the application's appearance on Linux.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <chrono>

class QDBusPendingCallWatcher;
class QDBusVariant;

namespace tw::platform::qt {

// The portal's values: 0 no preference, 1 prefers dark, 2 prefers light.
enum class ColorScheme { noPreference = 0, preferDark = 1, preferLight = 2 };

// Where the desktop's colour scheme comes from; a fake stands in for it in tests.
class ColorSchemeSource : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    virtual ColorScheme colorScheme() const = 0;

  signals:
    // Emitted after `colorScheme()` changed its answer.
    void colorSchemeChanged();
};

// Reads the scheme from the settings portal on a D-Bus connection and follows its changes.
// With `firstAnswerWithin` zero the first answer arrives asynchronously; above zero, the
// construction waits that long at most for it, so that what the application draws first is
// already in the desktop's scheme (a running portal answers within a round trip, a bus without
// one at once), and a portal that is slower than that (still being started by the bus) answers
// later as without the wait. Until an answer, and whenever there is no portal or it answers with
// something unexpected, the scheme is `noPreference`.
class PortalColorScheme final : public ColorSchemeSource {
    Q_OBJECT
  public:
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* path = "/org/freedesktop/portal/desktop";
    static constexpr const char* interface = "org.freedesktop.portal.Settings";
    static constexpr const char* settingsNamespace = "org.freedesktop.appearance";
    static constexpr const char* key = "color-scheme";

    explicit PortalColorScheme(QDBusConnection connection = QDBusConnection::sessionBus(),
                               std::chrono::milliseconds firstAnswerWithin = {},
                               QObject* parent = nullptr);

    ColorScheme colorScheme() const override { return scheme_; }

    // Maps a value the portal sent (possibly a variant inside variants) to a scheme; anything
    // that is not one of the three known numbers is `noPreference`.
    static ColorScheme fromPortalValue(const QVariant& value);

  private slots:
    void settingChanged(const QString& settingsNamespace, const QString& key,
                        const QDBusVariant& value);

  private:
    void readLater();
    void readFinished(QDBusPendingCallWatcher* watcher);
    void update(ColorScheme scheme);

    QDBusConnection connection_;
    ColorScheme scheme_ = ColorScheme::noPreference;
    bool changedBeforeFirstRead_ = false;
};

}  // namespace tw::platform::qt
