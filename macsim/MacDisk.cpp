#include "macsim/MacDisk.hpp"

#include <fstream>

#include "platform/Error.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/mac/MacNames.hpp"
#include "platform/mac/Protocol.hpp"

namespace tw::macsim {

namespace names = platform::mac::names;
namespace fs = std::filesystem;

namespace {

// Folders of a Mac's disk the system and its installer rely on.
constexpr std::string_view kFolders[] = {
    "/Library/Application Support", "/Library/LaunchDaemons", "/Library/PrivilegedHelperTools",
    "/Library/Logs",                "/usr/bin",               "/usr/sbin",
    "/bin",                         "/var/run",               "/System/Library/PrivateFrameworks",
    "/Users",                       "/tmp",
};

// This machine's tools, linked onto the disk under their Mac paths.
constexpr std::string_view kPlainTools[] = {
    "/bin/sh",  "/bin/mkdir", "/bin/rm",         "/bin/cp",      "/bin/chmod",
    "/bin/cat", "/bin/sleep", "/usr/bin/printf", "/usr/bin/awk",
};

// A word for /bin/sh in single quotes.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

fs::path onDisk(const fs::path& root, std::string_view macPath) {
    return root / std::string(macPath.substr(1));
}

void writeFile(const fs::path& file, const std::string& text, fs::perms permissions) {
    fs::create_directories(file.parent_path());
    auto temporary = file;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw tw::Error("Could not write " + file.string());
        out << text;
        if (!out.flush()) throw tw::Error("Could not write " + file.string());
    }
    fs::permissions(temporary, permissions);
    fs::rename(temporary, file);
}

}  // namespace

const std::vector<InstalledTool>& installedTools() {
    static const std::vector<InstalledTool> tools = {
        {names::systemProfilerPath, "system_profiler"},
        {names::pmsetPath, "pmset"},
        {names::launchctlPath, "launchctl"},
        {names::codesignPath, "codesign"},
        {"/usr/sbin/chown", "chown"},
        {"/usr/bin/xattr", "xattr"},
    };
    return tools;
}

std::string toolScript(const fs::path& root, const fs::path& macsimExecutable, std::string_view toolName) {
    return "#!/bin/sh\n"
           "# A tool of the simulated Mac: answered by its daemon.\n" +
           std::string(platform::kMacRootEnvironmentVariable) + "=" + shellQuoted(root.string()) + " exec " +
           shellQuoted(macsimExecutable.string()) + " tool " + std::string(toolName) + " \"$@\"\n";
}

void installMacDisk(const fs::path& root, const MacProfile& profile,
                    const std::optional<fs::path>& macsimExecutable) {
    try {
        fs::create_directories(root);
        for (auto folder : kFolders) fs::create_directories(onDisk(root, folder));
        fs::create_directories(root / std::string(platform::mac::protocol::kStateFolder));
        // Anyone on the Mac may reach the client socket; what they may do is the daemon's call.
        fs::permissions(onDisk(root, "/var/run"), fs::perms::all, fs::perm_options::replace);
        fs::permissions(onDisk(root, "/tmp"), fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);

        const fs::path framework = onDisk(root, names::powerUIFrameworkPath);
        if (profile.services.smartChargeClient == SmartChargeClient::missing) {
            fs::remove(framework);
        } else {
            writeFile(framework, "simulated private framework\n",
                      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        // The plain tools the administrator scripts call behave as this machine's own.
        for (auto tool : kPlainTools) {
            const fs::path link = onDisk(root, tool);
            std::error_code ec;
            if (fs::is_symlink(fs::symlink_status(link, ec))) continue;
            for (std::string_view folder : {"/usr/bin/", "/bin/", "/usr/sbin/"}) {
                fs::path host = std::string(folder) + fs::path(tool).filename().string();
                if (fs::exists(host, ec)) {
                    fs::create_symlink(host, link);
                    break;
                }
            }
        }
        if (macsimExecutable) {
            fs::path executable = fs::absolute(*macsimExecutable);
            for (const auto& tool : installedTools()) {
                writeFile(onDisk(root, tool.macPath), toolScript(fs::absolute(root), executable, tool.name),
                          fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
            }
        }
    } catch (const fs::filesystem_error& e) {
        throw tw::Error(std::string("Could not lay out the Mac's disk: ") + e.what());
    }
}

}  // namespace tw::macsim
