#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Tidewarden/model/helper/HelperClient.hpp"
#include "Tidewarden/model/helper/HelperStatus.hpp"
#include "platform/Error.hpp"
#include "platform/applescript/AppleScript.hpp"
#include "platform/async/Task.hpp"
#include "platform/bundle/Bundle.hpp"

namespace tw::model {

// Why installing (or removing) the helper did not happen. what() is the sentence shown.
class HelperInstallError : public Error {
  public:
    enum class Kind { failed, cancelled };
    static HelperInstallError failed(const std::string& message) { return {Kind::failed, message}; }
    static HelperInstallError cancelled() {
        return {Kind::cancelled, "Installation was cancelled."};
    }
    Kind kind() const { return kind_; }

  private:
    HelperInstallError(Kind kind, const std::string& sentence) : Error(sentence), kind_(kind) {}
    Kind kind_;
};

// How the scripts write absolute paths. The texts name the Mac's paths; to run on this machine
// every path word becomes the host path of that Mac path (quoted where the shell needs it).
enum class ScriptPaths { mac, host };

// Installs the helper as a launch daemon with the administrator's password, updates an outdated
// helper without one, and runs the privileged scripts the model needs (removal).
class HelperInstaller {
  public:
    static constexpr std::string_view launchDaemonPlistPath =
        "/Library/LaunchDaemons/app.tidewarden.helper.plist";
    static constexpr std::string_view installPrompt =
        "Tidewarden needs your password to install its helper, which controls charging.";
    static constexpr std::string_view unsignedSentence =
        "This copy of Tidewarden isn't signed, so its helper couldn't tell it from other programs. "
        "Install a signed copy.";
    static constexpr int updatePolls = 12;
    static constexpr double updatePollSeconds = 0.5;

    HelperInstaller(HelperClient& client, platform::applescript::ScriptRunner& scripts,
                    platform::Bundle bundle = platform::Bundle::main());

    HelperClient& client() { return client_; }

    // Never fails.
    platform::async::Task<HelperStatus> checkStatus();
    // Copies the helper out of the application and starts it, after the administrator's password.
    platform::async::Task<void> install();
    // Hands an outdated helper the application's newer one and waits for it to come back.
    platform::async::Task<void> update();
    // Runs a shell script as the administrator after asking for the password with `prompt`.
    platform::async::Task<void> runPrivileged(std::string script, std::string prompt);

    // The helper inside the application, as a Mac path; none when the application does not lie
    // on the Mac's disk.
    std::optional<std::string> appHelperPath() const;

    // The script texts.
    static std::string installScript(std::string_view appHelperPath, std::string_view appBundlePath,
                                     ScriptPaths paths = ScriptPaths::mac);
    static std::string uninstallScript(ScriptPaths paths = ScriptPaths::mac);
    static const std::string& launchDaemonPlist();
    // The source the script facility runs: both texts escaped as string literals.
    static std::string appleScriptSource(std::string_view script, std::string_view prompt);
    // Single quotes around the text, each single quote inside written as '\''.
    static std::string shellQuoted(std::string_view text);
    // The text as one word of a shell command: bare when it can be, else quoted as above.
    static std::string shellWord(std::string_view text);

  private:
    HelperClient& client_;
    platform::applescript::ScriptRunner& scripts_;
    platform::Bundle bundle_;
};

}  // namespace tw::model
