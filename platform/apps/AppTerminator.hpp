#pragma once

// Asks another application to quit, as the user would: SIGTERM, never SIGKILL, and only to a
// process that is, at the moment of sending, a running application of this user whose bundle
// identifier begins with the prefix the caller names. A process id alone can be reused by the
// time the signal goes out, so the process is held by a pidfd from before the checks until the
// signal is sent.

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/apps/RunningApplications.hpp"

namespace tw::platform::apps {

class AppTerminator {
  public:
    virtual ~AppTerminator() = default;
    // True when the request was sent; false for a process that is gone, not an application,
    // another application, or another user's.
    virtual bool terminate(std::int32_t pid, std::string_view bundlePrefix) = 0;
};

class PidfdAppTerminator final : public AppTerminator {
  public:
    explicit PidfdAppTerminator(const RunningApplications& applications, uid_t user = ::getuid(),
                                std::string procRoot = "/proc");
    bool terminate(std::int32_t pid, std::string_view bundlePrefix) override;

  private:
    const RunningApplications& applications_;
    uid_t user_;
    std::string procRoot_;
};

// Records the requests it is given and answers with `accepts`.
class FakeAppTerminator final : public AppTerminator {
  public:
    bool terminate(std::int32_t pid, std::string_view bundlePrefix) override {
        requests.emplace_back(pid, std::string(bundlePrefix));
        return accepts;
    }
    std::vector<std::pair<std::int32_t, std::string>> requests;
    bool accepts = true;
};

}  // namespace tw::platform::apps
