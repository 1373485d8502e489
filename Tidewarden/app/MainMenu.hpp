#pragma once

// The application's menus: Tidewarden (About, Check for Updates, Settings, Hide, Show All,
// Quit), Edit and Window. This desktop has no menu bar of the application's own, so each of our
// windows carries them in a menu bar of its own (which a desktop with a global menu exports).
// Ctrl plays the command key. Edit acts on the focused text; Hide and Show All on our own
// windows; there are no other applications of ours to hide, so Hide Others stays disabled.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QMenuBar;
class QWidget;

namespace tw::app {

class QtWindowRouter;

// What the menu needs of the update checker.
struct MenuUpdater {
    std::function<std::optional<std::string>()> pendingVersion;
    std::function<bool()> canCheckForUpdates;
    // The user-initiated check; nothing happens while the checker has no controller.
    std::function<void()> checkForUpdates;
};

// The three commands of the application menu that are the application's own, and the rule that
// enables and names the update item each time the menu opens.
class MenuTarget final : public QObject {
    Q_OBJECT
  public:
    MenuTarget(QtWindowRouter& router, MenuUpdater updater);

    // The one target, made on first use with the program's router and update checker.
    static MenuTarget& shared();

    void showAbout();
    void showSettings();
    void checkForUpdates();
    // Titles the update item after a pending version and enables it when a check can start now.
    void validateUpdateItem(QAction& item) const;

    QtWindowRouter& router() { return router_; }

  private:
    QtWindowRouter& router_;
    MenuUpdater updater_;
};

// The menus for one window.
QMenuBar* buildMainMenu(QWidget* window, MenuTarget& target);

// Gives every window the program's router opens from now on the application's menus.
void installMainMenu();

// Brings the application forward and shows the about panel with the bundle's name, version (no
// build number) and copyright line.
void showAboutPanel();

}  // namespace tw::app
