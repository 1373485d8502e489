#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/async/Task.hpp"

namespace tw::platform::applescript {

// What running a script reports when it fails, as the system's script errors carry it.
struct ScriptError {
    int number = 0;
    std::string message;
    bool operator==(const ScriptError&) const = default;
};

// The user cancelled a dialog the script showed.
inline constexpr int kUserCancelled = -128;
// The script's source is not a form this Mac runs.
inline constexpr int kSyntaxError = -2740;
// The administrator password was refused.
inline constexpr int kNotAuthorized = -60005;

// The one form of script the application runs, parsed back from its source:
//   do shell script "<script>" with prompt "<prompt>" with administrator privileges
// with both strings escaped as script string literals (backslash and double quote preceded by a
// backslash). None for any other source.
struct AdministratorShellScript {
    std::string script;
    std::string prompt;
    bool operator==(const AdministratorShellScript&) const = default;
};
std::optional<AdministratorShellScript> parseAdministratorShellScript(std::string_view source);

// Escapes text for a script string literal (the inverse of what the parser reads back).
std::string escapeStringLiteral(std::string_view text);

// Compiles and runs script source, as the system's script facility does. Awaited, never blocking:
// a password dialog may show meanwhile.
class ScriptRunner {
  public:
    virtual ~ScriptRunner() = default;
    // None on success.
    virtual async::Task<std::optional<ScriptError>> run(std::string source) = 0;
};

}  // namespace tw::platform::applescript
