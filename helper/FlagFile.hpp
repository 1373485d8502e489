#pragma once

#include <filesystem>

namespace tw::helper {

// Makes a marker file exist (creating its folder with any missing parents) or not exist. Throws
// HelperFailure with a sentence naming the Mac path when the folder or the file cannot be
// created, or the file cannot be removed, so that a caller who tells the user "done" can be
// sure it is.
void setFlagFile(const std::filesystem::path& file, bool on);

}  // namespace tw::helper
