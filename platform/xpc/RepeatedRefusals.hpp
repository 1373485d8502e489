#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tw::platform::xpc {

// Says a repeated refusal once per interval, on this machine's steady clock. A refused user may
// keep knocking from as many processes and executables as it likes, and a line for every knock
// would let it fill the service's log: refusals are grouped by user and by the kind of reason (the
// reason with its numbers and paths left out, which name the process and its executable). The
// first refusal of its group is said at once, the same again only once the interval since it was
// last said has passed, together with how many times it was left unsaid meanwhile. A user whose
// refusals fall into more than kKindsPerUser kinds within an interval has the rest said as one
// more group, so that each user adds a bounded number of lines a minute.
class RepeatedRefusals {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::seconds kInterval{60};
    static constexpr std::size_t kKindsPerUser = 8;
    // Groups remembered at once; beyond this the one said longest ago is forgotten.
    static constexpr std::size_t kRemembered = 256;

    // The line to log for a refusal of a client of `user` because of `reason`, or none while
    // the same kind was said for that user less than an interval ago.
    std::optional<std::string> note(uid_t user, std::string_view reason, const std::string& line,
                                    TimePoint now);

    // The reason without what names one process or file: each run of digits and each path.
    static std::string kindOf(std::string_view reason);

  private:
    struct Said {
        TimePoint at;
        std::size_t unsaid = 0;
    };
    std::map<std::pair<uid_t, std::string>, Said> said_;
};

}  // namespace tw::platform::xpc
