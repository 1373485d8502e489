#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/applescript/AppleScript.hpp"
#include "platform/async/Task.hpp"
#include "platform/mac/Transport.hpp"

namespace tw::platform::applescript {

// Asks the user for the administrator's password. Awaited: the dialog shows while the caller's
// loop keeps running.
class PasswordPrompt {
  public:
    virtual ~PasswordPrompt() = default;
    // The password, or none when the user cancelled. `attempt` counts from 1; above 1 the
    // previous password was wrong.
    virtual async::Task<std::optional<std::string>> askPassword(std::string prompt,
                                                                int attempt) = 0;
};

// The script facility of the simulated Mac. It runs exactly the administrator shell-script form:
// it reads back the script and the prompt, asks for the password (three tries) and hands both to
// the Mac, which checks the password and runs the script as its root user. The exchange with the
// Mac runs on a thread of its own, so the caller's loop never waits on it.
class AdministratorScriptRunner final : public ScriptRunner {
  public:
    static constexpr int kAttempts = 3;

    // Without a transport, the Mac's client socket of the current root.
    explicit AdministratorScriptRunner(PasswordPrompt& prompt,
                                       std::shared_ptr<mac::Transport> transport = nullptr);
    async::Task<std::optional<ScriptError>> run(std::string source) override;

  private:
    PasswordPrompt& prompt_;
    std::shared_ptr<mac::Transport> transport_;
};

}  // namespace tw::platform::applescript
