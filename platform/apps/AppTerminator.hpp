#pragma once

// Asks a running application to quit, the ordinary way: first as a window manager's close button
// does, by asking each of its windows to close, which lets it ask the user to save work; only an
// application without a window gets SIGTERM. The process identifier comes from a list that may be
// a second old, so the process is pinned with a pidfd before it is checked: it must belong to
// this user, be a running application and pass the caller's check, and the signal then goes to
// that very process (or, if it has ended since, to nobody). It never forces anything.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/apps/RunningApplications.hpp"
#include "platform/apps/WindowCloser.hpp"

namespace tw::platform::apps {

class AppTerminator {
  public:
    using Check = std::function<bool(const RunningApplication&)>;

    virtual ~AppTerminator() = default;
    // True when the request was sent; false when the process is gone, is another user's, is no
    // application, fails `check`, or the signal could not be delivered.
    virtual bool terminate(std::int32_t pid, const Check& check) = 0;
    // Whether a request reaches an application's windows first, which lets it ask to save work;
    // false where every request is SIGTERM, on which most applications end without asking.
    virtual bool asksWindows() const = 0;
};

class ProcessAppTerminator final : public AppTerminator {
  public:
    // Without `windows` (no window system) every request is SIGTERM.
    explicit ProcessAppTerminator(const RunningApplications& applications,
                                  std::string procRoot = "/proc", WindowCloser* windows = nullptr);
    bool terminate(std::int32_t pid, const Check& check) override;
    bool asksWindows() const override;

  private:
    const RunningApplications& applications_;
    std::string procRoot_;
    WindowCloser* windows_;
};

// The process's real user as /proc tells it; none when the process is gone or unreadable.
std::optional<unsigned> processRealUser(const std::string& procRoot, std::int32_t pid);

}  // namespace tw::platform::apps
