#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/applescript/AdministratorScripts.hpp"

namespace tw::platform::applescript {

// Answers from a script of replies (none = cancel) and records the prompts it was shown.
class ScriptedPasswordPrompt final : public PasswordPrompt {
  public:
    explicit ScriptedPasswordPrompt(std::deque<std::optional<std::string>> replies = {})
        : replies_(std::move(replies)) {}
    void push(std::optional<std::string> reply) { replies_.push_back(std::move(reply)); }
    async::Task<std::optional<std::string>> askPassword(std::string prompt, int attempt) override;
    // "attempt N: prompt" for every time it was asked.
    const std::vector<std::string>& asked() const { return asked_; }

  private:
    std::deque<std::optional<std::string>> replies_;
    std::vector<std::string> asked_;
};

}  // namespace tw::platform::applescript
