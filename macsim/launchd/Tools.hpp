#pragma once

#include <optional>
#include <string>
#include <vector>

#include "macsim/ToolOutput.hpp"
#include "macsim/launchd/Launchd.hpp"

// The simulated Mac's /bin/launchctl and /usr/bin/codesign, answered by its daemon.
namespace tw::macsim {

struct ToolAnswer {
    ToolOutput output;
    // Set when the tool must ask again with these arguments after the output's delay (the
    // daemon does not block while a job it serves stops).
    std::optional<std::vector<std::string>> again;
};

// launchctl bootstrap system PLIST | bootout system/LABEL | print system/LABEL
//
// Loading and removing need the Mac's root user. bootout returns once the job has ended.
// Exit statuses: 0 done; 1 not permitted; 5 a property list that cannot be loaded; 17 already
// loaded; 64 a usage error; 113 no such service.
ToolAnswer launchctl(Launchd& launchd, const std::vector<std::string>& args, bool callerIsRoot);

// codesign -d[v...] [--arch ARCH] PATH    shows a signature (on standard error, as codesign does)
// codesign --verify [-R REQUIREMENT] PATH  checks one
//
// PATH is a Mac path when it exists on the Mac's disk, else a path of this machine; an
// application bundle stands for its executable.
ToolOutput codesign(const std::vector<std::string>& args);

}  // namespace tw::macsim
