#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>

namespace tw::platform::xpc {

// How much of this process's time the checks of each user's clients may take. A client chooses
// what its check costs (its executable, its process) and how often it knocks, so without a bound
// any user of the machine could keep the service busy. Each user has a share that fills evenly
// over time, on this machine's steady clock, up to a reserve that holds a check of an application
// never seen before (which reads and hashes its whole executable). Every check is charged, once it
// has run, what it cost: its time, and at least kLeastCharge, so that cheap checks count too. A
// user whose share is used up has its clients refused without a check until it fills again; one
// user's checks never touch another user's share. Safe to use from several threads.
class CheckBudgets {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;

    // A user's checks take at most about a hundredth of a core over time.
    static constexpr std::chrono::milliseconds kPerSecond{10};
    static constexpr std::chrono::milliseconds kReserve{250};
    static constexpr std::chrono::milliseconds kLeastCharge{1};
    // What a user may owe at most: a check that ran long (a read that hung until its deadline)
    // keeps its user's clients out for no more than a minute.
    static constexpr std::chrono::milliseconds kMostOwed{kPerSecond * 60};
    // Users remembered at once; beyond this the users whose share is full are forgotten (they
    // would start with a full share anyway).
    static constexpr std::size_t kRemembered = 1024;

    // Whether a client of `user` may be checked at `now`: its share is not used up.
    bool mayCheck(uid_t user, TimePoint now);
    // Charges `user` for a check that cost `cost`, ended at `now`.
    void charge(uid_t user, Duration cost, TimePoint now);
    // What is left of `user`'s share at `now` (below zero while it owes).
    Duration left(uid_t user, TimePoint now);

  private:
    struct Share {
        Duration left = kReserve;
        TimePoint filled{};
    };
    Share& shareOf(uid_t user, TimePoint now);

    std::mutex mutex_;
    std::map<uid_t, Share> shares_;
};

}  // namespace tw::platform::xpc
