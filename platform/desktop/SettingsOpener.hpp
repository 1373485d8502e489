#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/Process.hpp"

// Stand-in for opening the system's settings at a given pane (notifications, power). On the
// Linux desktop that is the desktop environment's own settings program, when one is installed:
// it is looked up in PATH and started on its own, without a shell, so nothing in its arguments
// is ever read as a command. Where no such program exists (a bare window manager, CI) nothing is
// started and the caller is told so.
namespace tw::platform::desktop {

class SettingsOpener {
  public:
    virtual ~SettingsOpener() = default;

    // Each returns whether a settings program was started.
    virtual bool openNotificationSettings() = 0;
    virtual bool openPowerSettings() = 0;
};

enum class SettingsPane { notifications, power };

// One way to show a pane: a program name (looked up in PATH), its arguments, and the desktops
// it belongs to (names as they appear in XDG_CURRENT_DESKTOP, compared without case).
struct SettingsProgram {
    std::string name;
    std::vector<std::string> arguments;
    std::vector<std::string> desktops;
    bool operator==(const SettingsProgram&) const = default;
};

// The known settings programs for `pane`, in the order they are tried: those of the running
// desktop (`currentDesktop`, the colon-separated XDG_CURRENT_DESKTOP value) first, in its order,
// then the rest as listed.
std::vector<SettingsProgram> settingsPrograms(SettingsPane pane, std::string_view currentDesktop);

class DesktopSettingsOpener final : public SettingsOpener {
  public:
    using Start = std::function<bool(const std::string&, const std::vector<std::string>&)>;

    // `path` and `currentDesktop` as PATH and XDG_CURRENT_DESKTOP hold them.
    DesktopSettingsOpener(std::string path, std::string currentDesktop,
                          Start start = &process::startDetached);
    // From this process's environment.
    DesktopSettingsOpener();

    bool openNotificationSettings() override { return open(SettingsPane::notifications); }
    bool openPowerSettings() override { return open(SettingsPane::power); }

  private:
    bool open(SettingsPane pane);

    std::string path_;
    std::string currentDesktop_;
    Start start_;
};

// The desktop's opener, for the application's views.
SettingsOpener& desktopSettingsOpener();

}  // namespace tw::platform::desktop
