/*
 * Keeps one time allowance per user and brings it up to date only when it is asked for, so no
 * timer runs. Each public method takes the mutex and goes through shareOf, which refills the share
 * up to `now` before mayCheck reads it or charge takes from it.
 */
#include "platform/xpc/CheckBudgets.hpp"

#include <algorithm>
#include <iterator>

namespace tw::platform::xpc {

CheckBudgets::Share& CheckBudgets::shareOf(uid_t user, TimePoint now) {
    auto it = shares_.find(user);
    if (it == shares_.end()) {
        if (shares_.size() >= kRemembered) {
            for (auto s = shares_.begin(); s != shares_.end();) {
                // What it gains by `now` fills it.
                const bool full = now - s->second.filled >=
                                  (kReserve - s->second.left) * 1000 / kPerSecond.count();
                s = full ? shares_.erase(s) : std::next(s);
            }
        }
        return shares_.emplace(user, Share{kReserve, now}).first->second;
    }
    Share& share = it->second;
    if (now > share.filled) {
        // Counted up to a full share, so that a long quiet while cannot overflow the product.
        const Duration toFull = (kReserve - share.left) * 1000 / kPerSecond.count();
        const Duration quiet = std::min<Duration>(now - share.filled, toFull);
        // Ten milliseconds come back per second: 5 s of quiet add 50 ms.
        share.left = std::min<Duration>(kReserve, share.left + quiet * kPerSecond.count() / 1000);
        share.filled = now;
    }
    return share;
}

bool CheckBudgets::mayCheck(uid_t user, TimePoint now) {
    std::lock_guard lock(mutex_);
    // Anything above zero is enough, as the cost is known only afterwards.
    return shareOf(user, now).left > Duration::zero();
}

void CheckBudgets::charge(uid_t user, Duration cost, TimePoint now) {
    std::lock_guard lock(mutex_);
    Share& share = shareOf(user, now);
    // With 20 ms left, a check of 2 s would leave -1980 ms; the floor makes it -600 ms.
    share.left =
        std::max<Duration>(share.left - std::max<Duration>(cost, kLeastCharge), -kMostOwed);
}

CheckBudgets::Duration CheckBudgets::left(uid_t user, TimePoint now) {
    std::lock_guard lock(mutex_);
    return shareOf(user, now).left;
}

}  // namespace tw::platform::xpc
