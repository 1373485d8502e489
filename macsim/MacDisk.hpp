#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "macsim/profiles/MacProfile.hpp"

// The simulated Mac's disk: the folders the system expects, the stand-in tools, the private
// framework of macOS's charge limit (when the profile has it) and the daemon's own folder.
namespace tw::macsim {

// The tools installed on the disk, with the name `macsim tool` knows them by.
struct InstalledTool {
    std::string_view macPath;
    std::string_view name;
};
const std::vector<InstalledTool>& installedTools();

// Creates (or refreshes) the disk under `root`; the plain tools (sh, mkdir, rm, cp, chmod, cat,
// sleep, printf, awk) are links to this machine's. Stand-in tools are installed only when the
// macsim executable is given: each is a small script that runs `macsim tool NAME` for this root.
void installMacDisk(const std::filesystem::path& root, const MacProfile& profile,
                    const std::optional<std::filesystem::path>& macsimExecutable);

// The text of a tool's script.
std::string toolScript(const std::filesystem::path& root,
                       const std::filesystem::path& macsimExecutable, std::string_view toolName);

}  // namespace tw::macsim
