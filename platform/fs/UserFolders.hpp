#pragma once

#include <filesystem>
#include <string_view>

#include "platform/Error.hpp"

namespace tw::platform {

// A folder or file the system could not create or write; the sentence names it and the reason.
class UserFolderError : public Error {
  public:
    using Error::Error;
};

// The application's folder name inside the user's Application Support folder.
inline constexpr std::string_view kApplicationDataFolderName = "Tidewarden";

// The user's Application Support folder. On this desktop that is the XDG data home:
// $XDG_DATA_HOME when it holds an absolute path, else ~/.local/share. Nothing is created here.
// Throws tw::Error when no home folder can be found.
std::filesystem::path applicationSupportDirectory();

// "Tidewarden" inside applicationSupportDirectory(); callers create it when they first write.
std::filesystem::path applicationDataDirectory();

// The user's configuration folder, where the preferences documents live: $XDG_CONFIG_HOME when
// it holds an absolute path, else ~/.config. Nothing is created here. Throws tw::Error when no
// home folder can be found.
std::filesystem::path userConfigurationDirectory();

// The user's Downloads folder, as the XDG user-dirs file names it: the line XDG_DOWNLOAD_DIR of
// "user-dirs.dirs" in the configuration folder, a quoted absolute path or one beginning with
// "$HOME/". Without a usable line (no file, a relative path, "$HOME/" alone, which XDG reads as
// "disabled") it is "Downloads" in the home folder. Nothing is created here. Throws tw::Error
// when no home folder can be found.
std::filesystem::path downloadsDirectory();

// Creates the folder with every missing parent; an existing folder is fine. Throws UserFolderError.
void createDirectories(const std::filesystem::path& folder);

}  // namespace tw::platform
