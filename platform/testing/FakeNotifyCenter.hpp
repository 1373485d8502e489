/*
 * Declares a notification center that works within one process, keeping its handlers in a table by
 * token.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/notify/Notify.hpp"

namespace tw::platform::notify {

// An in-process center: posts reach handlers synchronously on the posting thread.
class FakeNotifyCenter : public NotifyCenter {
  public:
    std::uint32_t post(std::string_view name) override;
    Registration registerHandler(std::string name, std::function<void()> handler) override;
    std::uint32_t cancel(int token) override;

  private:
    // Guards the table and the token counter; it is not held while handlers run.
    mutable std::mutex mutex_;
    // Counts up without reuse, so a cancelled token does not come to mean a later registration.
    int nextToken_ = 1;
    std::map<int, std::pair<std::string, std::function<void()>>> handlers_;
};

}  // namespace tw::platform::notify
