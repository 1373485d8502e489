#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Error.hpp"

// The simulated Mac's administrator password. Only a salted, memory-hard hash of it is kept, in
// the daemon's folder of the Mac's disk and readable by its owner alone; there is no built-in
// password, and the password itself is never stored or logged.
namespace tw::macsim::admin {

// A new random password: four groups of five letters and digits that cannot be mistaken for one
// another ("k7mqx-..."), some 100 bits.
std::string generatePassword();

// Replaces the stored hash. Throws tw::Error for an empty password or when it cannot be written.
void setPassword(const std::filesystem::path& root, std::string_view password);

// Whether `password` is the Mac's; false when none was ever set.
bool checkPassword(const std::filesystem::path& root, std::string_view password);

// The first line of a file (without its line end), for --admin-password-file.
std::string readPasswordFile(const std::filesystem::path& file);

// Where the hash lives.
std::filesystem::path passwordHashPath(const std::filesystem::path& root);

}  // namespace tw::macsim::admin
