/*
 * Shows the update window when a release is found, while it installs, when nothing newer exists
 * and after an error. Each scene makes a window, puts it into one state with a single call and
 * returns it, so no updater has to run.
 */
#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/update/UpdateAlertWindow.hpp"

namespace tw::screenshots {

namespace {

platform::update::UpdateItem release() {
    platform::update::UpdateItem item;
    item.version = item.displayVersion = "2.0";
    // The last line carries a literal tag: if the window read the notes as rich text, the tag
    // would vanish and its words turn bold.
    item.notes =
        "• Drift keeps the charge between two levels while you work plugged in.\n"
        "• Heat Guard pauses charging sooner on hot days.\n"
        "• The menu-bar item shows the time to the limit.\n"
        "• Fixes a crash when the helper was updated while the dashboard was open.\n"
        "• Release notes come from the feed as plain text: <b>not bold</b>.";
    return item;
}

}  // namespace

std::unique_ptr<QWidget> updateFoundScene(const SceneContext&) {
    auto window = std::make_unique<update::UpdateAlertWindow>();
    // The offered release is 2.0, so 1.3.5 stands as the older version.
    window->showFound(release(), "1.3.5");
    return window;
}

std::unique_ptr<QWidget> updateProgressScene(const SceneContext&) {
    auto window = std::make_unique<update::UpdateAlertWindow>();
    window->showInstalling(release());
    return window;
}

std::unique_ptr<QWidget> updateUpToDateScene(const SceneContext&) {
    auto window = std::make_unique<update::UpdateAlertWindow>();
    window->showUpToDate("1.3.5");
    return window;
}

std::unique_ptr<QWidget> updateErrorScene(const SceneContext&) {
    auto window = std::make_unique<update::UpdateAlertWindow>();
    window->showError("The downloaded update does not match its signature and was deleted.");
    return window;
}

}  // namespace tw::screenshots
