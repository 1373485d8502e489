#include "platform/fs/UserFolders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/Error.hpp"

namespace tw::platform {

namespace {

std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return home;
    }
    // No usable $HOME (a service started without one): ask the password database.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    throw Error("The home folder could not be found.");
}

}  // namespace

std::filesystem::path applicationSupportDirectory() {
    // The XDG rules ignore a relative value as if it were unset.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        return std::filesystem::path(data);
    }
    return homeDirectory() / ".local" / "share";
}

std::filesystem::path applicationDataDirectory() {
    return applicationSupportDirectory() / std::string(kApplicationDataFolderName);
}

std::filesystem::path userConfigurationDirectory() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
        return std::filesystem::path(config);
    }
    return homeDirectory() / ".config";
}

namespace {

// The value of `name` in a user-dirs file: NAME="$HOME/path" or NAME="/path", one per line, '#'
// starting a comment. Backslash escapes the next character inside the quotes. None when the
// line is missing or its value is not a folder the rules accept.
std::optional<std::filesystem::path> userDirectory(std::istream& file, std::string_view name,
                                                   const std::filesystem::path& home) {
    std::optional<std::filesystem::path> found;
    std::string line;
    while (std::getline(file, line)) {
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        std::string_view rest(line);
        rest.remove_prefix(start);
        if (!rest.starts_with(name)) continue;
        rest.remove_prefix(name.size());
        if (!rest.starts_with("=\"")) continue;
        rest.remove_prefix(2);
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '\\' && i + 1 < rest.size()) {
                value += rest[++i];
            } else if (rest[i] == '"') {
                closed = true;
                break;
            } else {
                value += rest[i];
            }
        }
        if (!closed) continue;
        // The last valid line wins, as in the XDG tools.
        if (value.starts_with("$HOME/")) {
            std::string relative = value.substr(6);
            if (relative.find_first_not_of('/') == std::string::npos) {
                found.reset();
            } else {
                found = home / relative;
            }
        } else if (value.starts_with("/")) {
            found = std::filesystem::path(value);
        }
    }
    return found;
}

}  // namespace

std::filesystem::path downloadsDirectory() {
    const auto home = homeDirectory();
    std::ifstream file(userConfigurationDirectory() / "user-dirs.dirs");
    if (file) {
        if (auto folder = userDirectory(file, "XDG_DOWNLOAD_DIR", home)) return *folder;
    }
    return home / "Downloads";
}

void createDirectories(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw UserFolderError("The folder \u201c" + folder.string() +
                              "\u201d could not be created: " + error.message() + ".");
    }
}

}  // namespace tw::platform
