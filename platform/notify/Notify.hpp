#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mac/Transport.hpp"

// Stand-in for notify(3): posting a name, and registering a handler that runs for every post of
// a name. Statuses are 0 for success and nonzero for a failure, as callers only tell those apart.
namespace tw::platform::notify {

enum Status : std::uint32_t {
    statusOK = 0,
    statusInvalidName = 1,
    statusInvalidToken = 2,
    statusNotAuthorized = 7,
    statusFailed = 1000000,
};

struct Registration {
    std::uint32_t status = statusFailed;
    int token = -1;
};

class NotifyCenter {
  public:
    virtual ~NotifyCenter() = default;
    virtual std::uint32_t post(std::string_view name) = 0;
    // The handler runs on a delivery thread of the center, once per post, until cancelled.
    virtual Registration registerHandler(std::string name, std::function<void()> handler) = 0;
    // After cancel returns no handler call of the token starts any more.
    virtual std::uint32_t cancel(int token) = 0;
};

// notify(3) of the simulated Mac.
class MacNotifyCenter : public NotifyCenter {
  public:
    explicit MacNotifyCenter(std::shared_ptr<mac::Transport> transport = nullptr);
    ~MacNotifyCenter() override;
    std::uint32_t post(std::string_view name) override;
    Registration registerHandler(std::string name, std::function<void()> handler) override;
    std::uint32_t cancel(int token) override;

  private:
    std::shared_ptr<mac::Transport> transport_;
    std::mutex mutex_;
    int nextToken_ = 1;
    std::map<int, std::unique_ptr<mac::Subscription>> registrations_;
};

NotifyCenter& systemNotifyCenter();

}  // namespace tw::platform::notify
