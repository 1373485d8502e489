#include "platform/fs/UserFolders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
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
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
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

void createDirectories(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw UserFolderError("The folder \u201c" + folder.string() +
                              "\u201d could not be created: " + error.message() + ".");
    }
}

}  // namespace tw::platform
