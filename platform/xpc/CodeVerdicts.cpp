/*
 * Remembers signature verdicts in a small table and lets each user hash one file at a time within
 * a byte allowance. find and remember compare user, identity and requirement together; hashTurn
 * hands out a turn whose destructor gives it back. One mutex guards the table, the counters and
 * the allowances, but it is not held while a turn is out, so lookups go on during a hash.
 */
#include "platform/xpc/CodeVerdicts.hpp"

#include <algorithm>
#include <utility>

namespace tw::platform::xpc {

ExecutableIdentity ExecutableIdentity::of(const struct stat& st) {
    // The values follow the order of the struct's fields; moving a field there means moving it
    // here.
    return {st.st_dev,          st.st_ino,         st.st_size,        st.st_ctim.tv_sec,
            st.st_ctim.tv_nsec, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::optional<CodeVerdicts::Verdict> CodeVerdicts::find(uid_t user,
                                                        const ExecutableIdentity& executable,
                                                        const std::string& requirement) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        if (e.user == user && e.executable == executable && e.requirement == requirement) {
            // The clock is a counter, not a time: the entry with the lowest number was used
            // longest ago.
            e.used = ++clock_;
            ++hits_;
            return e.verdict;
        }
    }
    return std::nullopt;
}

void CodeVerdicts::remember(uid_t user, const ExecutableIdentity& executable,
                            const std::string& requirement, Verdict verdict) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        if (e.user == user && e.executable == executable && e.requirement == requirement) {
            e.verdict = std::move(verdict);
            e.used = ++clock_;
            return;
        }
    }
    auto usedLongestAgo = [&](auto&& among) {
        auto found = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (among(*it) && (found == entries_.end() || it->used < found->used)) found = it;
        }
        return found;
    };
    // A file replaced under the same inode leaves its old verdict behind; it goes first.
    auto stale = usedLongestAgo([&](const Entry& e) {
        // Size and times are left out on purpose: an entry equal in those too was already updated
        // above.
        return e.user == user && e.executable.device == executable.device &&
               e.executable.inode == executable.inode && e.requirement == requirement;
    });
    if (stale == entries_.end()) {
        const auto mine = static_cast<std::size_t>(std::count_if(
            entries_.begin(), entries_.end(), [&](const Entry& e) { return e.user == user; }));
        // The user's own limit is tested first: with 16 entries a user replaces its own oldest,
        // even while the table has room.
        if (mine >= kRememberedPerUser) {
            stale = usedLongestAgo([&](const Entry& e) { return e.user == user; });
        } else if (entries_.size() >= kRemembered) {
            stale = usedLongestAgo([](const Entry&) { return true; });
        }
    }
    Entry entry{user, executable, requirement, std::move(verdict), ++clock_};
    if (stale != entries_.end()) {
        *stale = std::move(entry);
    } else {
        entries_.push_back(std::move(entry));
    }
}

std::optional<CodeVerdicts::HashTurn> CodeVerdicts::hashTurn(uid_t user, TimePoint deadline) {
    std::unique_lock lock(mutex_);
    // The first look at a user creates its entry, idle and with a full share.
    if (!hashEnded_.wait_until(lock, deadline, [&] { return !hashing_[user].running; }))
        return std::nullopt;
    hashing_[user].running = true;
    return HashTurn(this, user);
}

// The source loses its owner, so its destructor does nothing and the turn ends once.
CodeVerdicts::HashTurn::HashTurn(HashTurn&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), user_(other.user_) {}

CodeVerdicts::HashTurn::~HashTurn() {
    if (owner_ == nullptr) return;
    {
        std::lock_guard lock(owner_->mutex_);
        owner_->hashing_[user_].running = false;
    }
    // Users share one condition variable, so all waiters are woken; waking just one might pick a
    // user whose hash still runs.
    owner_->hashEnded_.notify_all();
}

bool CodeVerdicts::HashTurn::spend(std::uint64_t bytes, TimePoint now) {
    std::lock_guard lock(owner_->mutex_);
    Hashing& h = owner_->hashing_[user_];
    const auto budget = static_cast<double>(kHashBytesPerMinute);
    if (h.started && now > h.refilled) {
        // With nothing left, 15 s bring back a quarter of the budget, 64 MiB.
        const double minutes = std::chrono::duration<double>(now - h.refilled).count() / 60.0;
        h.left = std::min(budget, h.left + minutes * budget);
    }
    h.started = true;
    // The time never moves back, so no stretch is credited twice.
    h.refilled = std::max(h.refilled, now);
    if (static_cast<double>(bytes) > h.left) return false;
    h.left -= static_cast<double>(bytes);
    return true;
}

std::size_t CodeVerdicts::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::uint64_t CodeVerdicts::hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
}

}  // namespace tw::platform::xpc
