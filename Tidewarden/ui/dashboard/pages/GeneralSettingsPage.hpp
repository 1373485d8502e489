#pragma once
// The dashboard's general settings page: start-up, updates, appearance and the health figure,
// notifications, the menu-bar icon and its extras, and the sections of the menu-bar panel. Every
// control acts at once through the model; the page keeps no copy of the preferences.
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "core/battery/BatterySnapshot.hpp"

namespace tw::model {
class AppModel;
}
namespace tw::platform::desktop {
class SettingsOpener;
}
namespace tw::present {
class UpdateChecker;
}
namespace tw::platform::qt {
class ChangeRelay;
}
namespace tw::design {
class BrimButton;
class BrimSegmented;
class SettingRow;
class ToggleRow;
}  // namespace tw::design
class QComboBox;

namespace tw::dashboard {

QString appearanceLabel(model::AppearanceMode mode);
QString healthSourceLabel(model::HealthSource source);
QString menuBarStyleLabel(model::MenuBarStyle style);
QString menuBarExtraLabel(model::MenuBarExtra extra);

// The extras after the user switched `extra` on or off: every occurrence of it removed, and when
// on, appended at the end, so the list holds each extra once, in the order they were switched on.
std::vector<model::MenuBarExtra> switchExtra(std::vector<model::MenuBarExtra> extras,
                                             model::MenuBarExtra extra, bool on);

// The detail of "Battery health": macOS's figure (or "—") and the capacities' figure, both shown
// whichever source is chosen.
QString healthPreview(const core::BatterySnapshot& snapshot);

// What "Notification Settings" reports when the desktop has no settings program to open.
inline constexpr std::string_view kNoNotificationSettings =
    "No notification settings were found on this desktop. Allow Tidewarden's notifications in "
    "your desktop's own settings.";

class GeneralSettingsPage final : public QWidget {
  public:
    struct Services {
        // The update checker, none in a build without one.
        present::UpdateChecker* updater = nullptr;
        // The application's version, from its bundle.
        std::optional<std::string> version;
        // Opens the desktop's notification settings; none, or one that finds no settings
        // program, makes the button report that there is nothing to open.
        platform::desktop::SettingsOpener* settingsOpener = nullptr;
    };

    GeneralSettingsPage(model::AppModel& model, Services services, QWidget* parent = nullptr);

    design::ToggleRow* extraRow(model::MenuBarExtra extra) const {
        return extras_.at(static_cast<std::size_t>(extra));
    }

    void sync();

  private:
    // The cards from the top down; each makes its controls and wires them to the model.
    QWidget* startupCard();
    QWidget* displayCard();
    QWidget* notificationsCard();
    QWidget* menuBarCard();
    QWidget* tintCard();
    void edit(const std::function<void(model::AppPreferences&)>& change);
    void openNotificationSettings();

    model::AppModel& model_;
    Services services_;
    platform::qt::ChangeRelay* relay_;
    design::ToggleRow* launchAtLogin_;
    design::ToggleRow* openAtLaunch_;
    design::ToggleRow* dock_;
    design::BrimSegmented* appearance_;
    design::SettingRow* healthRow_;
    design::BrimSegmented* healthSource_;
    design::ToggleRow* notifications_;
    design::BrimButton* sendTest_;
    design::ToggleRow* energyAlerts_;
    QWidget* banner_;
    design::BrimButton* openSettings_;
    QComboBox* icon_;
    std::array<design::ToggleRow*, 4> extras_{};
    design::ToggleRow* tint_;
};

}  // namespace tw::dashboard
