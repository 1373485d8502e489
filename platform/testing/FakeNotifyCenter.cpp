/*
 * Delivers posts by collecting the matching handlers under the lock and calling them after it is
 * released, so a handler may post, register or cancel itself.
 */
#include "platform/testing/FakeNotifyCenter.hpp"

namespace tw::platform::notify {

std::uint32_t FakeNotifyCenter::post(std::string_view name) {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        if (name.empty()) return statusInvalidName;
        for (auto& [token, entry] : handlers_) {
            if (entry.first == name) due.push_back(entry.second);
        }
    }
    // These are copies in token order, so a handler cancelled by an earlier one in this round
    // still runs.
    for (auto& handler : due) handler();
    return statusOK;
}

Registration FakeNotifyCenter::registerHandler(std::string name, std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    if (name.empty()) return {statusInvalidName, -1};
    int token = nextToken_++;
    handlers_[token] = {std::move(name), std::move(handler)};
    return {statusOK, token};
}

std::uint32_t FakeNotifyCenter::cancel(int token) {
    std::lock_guard lock(mutex_);
    return handlers_.erase(token) ? statusOK : statusInvalidToken;
}

}  // namespace tw::platform::notify
