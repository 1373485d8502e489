#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/PropertyList.hpp"

namespace tw::macsim {

// What a launch-daemon property list asks of launchd, the keys our daemons use.
struct LaunchJob {
    std::string label;
    std::string program;                 // Mac path of the executable
    std::vector<std::string> arguments;  // argv; the program's path when the list gives none
    std::vector<std::string> machServices;
    bool runAtLoad = false;
    bool keepAlive = false;
    std::optional<std::string> standardOutPath;
    std::optional<std::string> standardErrorPath;
    std::vector<std::string> associatedBundleIdentifiers;

    bool operator==(const LaunchJob&) const = default;
};

// Throws tw::Error with a sentence when the list does not describe a job.
LaunchJob launchJobFromPlist(const platform::plist::Value& root);

// Reads a launch-daemon property list from the Mac's disk. A system job runs as root, so its
// list must belong to root (`rootUid`) and be writable by nobody else. Throws tw::Error.
LaunchJob readLaunchDaemonPlist(std::string_view macPath, uid_t rootUid);

}  // namespace tw::macsim
