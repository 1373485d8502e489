#pragma once

// The deadline table every clock keeps: the system clock's timer thread and the manual clock of
// tests fire callbacks in the same order, so it is written once.

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

#include "platform/dispatch/Clock.hpp"

namespace tw::platform::dispatch {

// Deadline-ordered callbacks; ties keep the order they were scheduled in (the token grows).
struct ClockSchedule {
    using Key = std::pair<Clock::TimePoint, std::uint64_t>;
    std::map<Key, std::function<void(Clock::Hold)>> entries;
    std::unordered_map<std::uint64_t, Clock::TimePoint> deadlines;
    std::uint64_t nextToken = 1;

    std::uint64_t add(Clock::TimePoint deadline, std::function<void(Clock::Hold)> fire) {
        std::uint64_t token = nextToken++;
        entries.emplace(Key{deadline, token}, std::move(fire));
        deadlines.emplace(token, deadline);
        return token;
    }
    // Takes the callback out and hands it back, so that the caller can let go of it (and of
    // whatever it holds) after unlocking.
    std::function<void(Clock::Hold)> remove(std::uint64_t token) {
        auto it = deadlines.find(token);
        if (it == deadlines.end()) return nullptr;
        auto entry = entries.find(Key{it->second, token});
        std::function<void(Clock::Hold)> fire = std::move(entry->second);
        entries.erase(entry);
        deadlines.erase(it);
        return fire;
    }
    // Removes and returns the earliest entry due at or before `limit`.
    bool popDue(Clock::TimePoint limit, Clock::TimePoint& deadline,
                std::function<void(Clock::Hold)>& fire) {
        if (entries.empty() || entries.begin()->first.first > limit) return false;
        auto it = entries.begin();
        deadline = it->first.first;
        fire = std::move(it->second);
        deadlines.erase(it->first.second);
        entries.erase(it);
        return true;
    }
};

}  // namespace tw::platform::dispatch
