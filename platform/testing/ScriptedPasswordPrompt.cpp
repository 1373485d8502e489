/*
 * Each ask is recorded before a reply is taken, so asked() also lists the asks that were
 * cancelled; once the script runs out, every further ask counts as a cancel.
 */
#include "platform/testing/ScriptedPasswordPrompt.hpp"

namespace tw::platform::applescript {

async::Task<std::optional<std::string>> ScriptedPasswordPrompt::askPassword(std::string prompt,
                                                                            int attempt) {
    asked_.push_back("attempt " + std::to_string(attempt) + ": " + prompt);
    if (replies_.empty()) co_return std::nullopt;
    auto reply = std::move(replies_.front());
    replies_.pop_front();
    co_return reply;
}

}  // namespace tw::platform::applescript
