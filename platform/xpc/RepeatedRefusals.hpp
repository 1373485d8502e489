#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace tw::platform::xpc {

// Says a repeated refusal once per interval. A refused client may keep knocking, and a line for
// every knock would let it fill the service's log: the first refusal of its kind is said at once,
// the same refusal again only once the interval since it was last said has passed, together with
// how many times it was left unsaid meanwhile.
class RepeatedRefusals {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::seconds kInterval{60};
    // Kinds of refusal remembered at once; beyond this the one said longest ago is forgotten.
    static constexpr std::size_t kRemembered = 256;

    // The line to log for a refusal of kind `kind` (the same peer, executable and reason), or
    // none while the same was said less than an interval ago.
    std::optional<std::string> note(const std::string& kind, const std::string& line,
                                    TimePoint now);

  private:
    struct Said {
        TimePoint at;
        std::size_t unsaid = 0;
    };
    std::map<std::string, Said> said_;
};

}  // namespace tw::platform::xpc
