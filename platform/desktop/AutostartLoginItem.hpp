#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop/LoginItem.hpp"

// The login item on the Linux desktop: an XDG autostart entry for the application's executable.
// The session starts every entry of the autostart folder that is not hidden when the user logs
// in; a user who switches the application off in the desktop's settings gets a copy with
// "Hidden=true", which counts as not registered.
namespace tw::platform::desktop {

// "autostart" in the user's configuration folder ($XDG_CONFIG_HOME when it holds an absolute
// path, else ~/.config). Throws tw::Error when no home folder can be found.
std::filesystem::path autostartDirectory();

// One argument of an Exec line as it is written in a desktop file: quoted when it holds a
// character the Exec rules reserve, with the characters that must be escaped inside quotes
// escaped, every "%" doubled (a single one would be a field code), and then the backslashes and
// control characters escaped once more as the file's string values require.
std::string desktopExecArgument(std::string_view argument);

// Variables the session does not know but the application needs at login, as name and value.
using AutostartEnvironment = std::vector<std::pair<std::string, std::string>>;

class AutostartLoginItem final : public LoginItem {
  public:
    static constexpr std::string_view fileName = "app.tidewarden.macos.desktop";

    // The entry starts `executable`; it lives in `folder`.
    explicit AutostartLoginItem(std::filesystem::path executable,
                                std::filesystem::path folder = autostartDirectory());
    // The entry starts `executable` with `environment` set (through /usr/bin/env, since an entry
    // has no field for it). Throws tw::Error for a name that is no variable name.
    AutostartLoginItem(std::filesystem::path executable, AutostartEnvironment environment,
                       std::filesystem::path folder = autostartDirectory());

    std::filesystem::path entryPath() const { return folder_ / fileName; }

    // notRegistered without an entry or with a hidden one; notFound when the entry cannot be
    // read or is no desktop entry.
    LoginItemStatus status() const override;
    // Writes the entry in one step (the folder is created when missing), replacing one that is
    // there, hidden or not.
    std::string registerItem() override;
    // Removes the entry; no entry is no error.
    std::string unregisterItem() override;

    // The entry's text as written.
    std::string entryText() const;

  private:
    std::filesystem::path executable_;
    AutostartEnvironment environment_;
    std::filesystem::path folder_;
};

}  // namespace tw::platform::desktop
