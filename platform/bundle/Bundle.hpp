#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/PropertyList.hpp"

namespace tw::platform {

// An application bundle: a folder "<Name>.app" whose "Contents/Info.plist" names its identifier,
// its executable (in "Contents/MacOS/") and its version. The application's helper travels
// inside it, so it usually lies on the simulated Mac's disk.
class Bundle {
  public:
    // The bundle of the running program: the folder three levels above the executable when the
    // executable lies in "<bundle>/Contents/MacOS/", else the executable's own folder (a plain
    // program, as during development), whose information dictionary is then empty.
    static Bundle main();

    // Reads "Contents/Info.plist" of `location` (a host path); a missing or unreadable list
    // leaves the information dictionary empty.
    explicit Bundle(std::filesystem::path location);

    // The bundle folder on this machine.
    const std::filesystem::path& location() const { return location_; }
    // The same as a path of the simulated Mac ("/Applications/Tidewarden.app"); none when the
    // bundle does not lie on its disk.
    std::optional<std::string> macLocation() const;

    // A string of the information dictionary; none when the dictionary or the key is missing or
    // the value is not a string.
    std::optional<std::string> infoString(std::string_view key) const;
    std::optional<std::string> bundleIdentifier() const { return infoString("CFBundleIdentifier"); }
    std::optional<std::string> shortVersion() const {
        return infoString("CFBundleShortVersionString");
    }
    // "Contents/MacOS/" + CFBundleExecutable; none without the key.
    std::optional<std::filesystem::path> executablePath() const;

  private:
    std::filesystem::path location_;
    std::optional<plist::Dict> info_;
};

}  // namespace tw::platform
