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

// Folders of a Mac's disk the system and its installer rely on, with the modes a Mac gives them.
// Only the shared scratch folders are writable by everyone, and they are sticky, so nobody can
// rename or remove what another user put there; above all, nobody but root can replace the
// daemon's socket in /var/run with one of their own.
struct Folder {
    std::string_view macPath;
    fs::perms mode;
};
constexpr fs::perms kSystemFolder = fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec;                  // 0755
constexpr fs::perms kSharedFolder = fs::perms::all | fs::perms::sticky_bit;  // 1777
constexpr Folder kFolders[] = {
    {"/Library", kSystemFolder},
    {"/Library/Application Support", kSystemFolder},
    {"/Library/LaunchDaemons", kSystemFolder},
    {"/Library/PrivilegedHelperTools", kSystemFolder | fs::perms::sticky_bit},
    {"/Library/Logs", kSystemFolder},
    {"/usr", kSystemFolder},
    {"/usr/bin", kSystemFolder},
    {"/usr/sbin", kSystemFolder},
    {"/bin", kSystemFolder},
    {"/var", kSystemFolder},
    {"/var/run", kSystemFolder},
    {"/System", kSystemFolder},
    {"/System/Library", kSystemFolder},
    {"/System/Library/PrivateFrameworks", kSystemFolder},
    {"/Users", kSystemFolder},
    {"/Users/Shared", kSharedFolder},
    {"/tmp", kSharedFolder},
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

std::string toolScript(const fs::path& root, const fs::path& macsimExecutable,
                       std::string_view toolName) {
    return "#!/bin/sh\n"
           "# A tool of the simulated Mac: answered by its daemon.\n" +
           std::string(platform::kMacRootEnvironmentVariable) + "=" + shellQuoted(root.string()) +
           " exec " + shellQuoted(macsimExecutable.string()) + " tool " + std::string(toolName) +
           " \"$@\"\n";
}

void installMacDisk(const fs::path& root, const MacProfile& profile,
                    const std::optional<fs::path>& macsimExecutable) {
    try {
        fs::create_directories(root);
        // The Mac's "/" is writable by root alone (it is not widened: the root may sit in a
        // folder its owner keeps private).
        fs::permissions(root, fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        for (const auto& folder : kFolders) {
            fs::create_directories(onDisk(root, folder.macPath));
            fs::permissions(onDisk(root, folder.macPath), folder.mode, fs::perm_options::replace);
        }
        // Anyone on the Mac reaches the client socket through /var/run (the socket itself is open
        // to all); what they may do is the daemon's call.
        const fs::path state = root / std::string(platform::mac::protocol::kStateFolder);
        fs::create_directories(state);
        fs::permissions(state, kSystemFolder, fs::perm_options::replace);

        const fs::path framework = onDisk(root, names::powerUIFrameworkPath);
        if (profile.services.smartChargeClient == SmartChargeClient::missing) {
            fs::remove(framework);
        } else {
            writeFile(framework, "simulated private framework\n",
                      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        // The plain tools the administrator scripts call behave as this machine's own. Each is a
        // small script that runs this machine's tool: a link to it would name a path that the
        // Mac resolves inside its own disk, as a chroot would, and so would point at itself.
        for (auto tool : kPlainTools) {
            const fs::path onMac = onDisk(root, tool);
            std::error_code ec;
            if (fs::is_symlink(fs::symlink_status(onMac, ec))) fs::remove(onMac);
            for (std::string_view folder : {"/usr/bin/", "/bin/", "/usr/sbin/"}) {
                fs::path host = std::string(folder) + fs::path(tool).filename().string();
                if (fs::exists(host, ec)) {
                    writeFile(onMac, "#!/bin/sh\nexec " + host.string() + " \"$@\"\n",
                              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
                    break;
                }
            }
        }
        if (macsimExecutable) {
            fs::path executable = fs::absolute(*macsimExecutable);
            for (const auto& tool : installedTools()) {
                writeFile(onDisk(root, tool.macPath),
                          toolScript(fs::absolute(root), executable, tool.name),
                          fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
            }
        }
    } catch (const fs::filesystem_error& e) {
        throw tw::Error(std::string("Could not lay out the Mac's disk: ") + e.what());
    }
}

}  // namespace tw::macsim
