#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/time/Date.hpp"

namespace tw::core {

// A bounded list of timed values that forgets its oldest ones. Appending never reorders and
// never merges points of equal time.
template <class Value>
struct TimedRing {
    struct Point {
        Date time;
        Value value;

        bool operator==(const Point&) const = default;
    };

    int capacity = 1;
    std::vector<Point> values;  // oldest first

    explicit TimedRing(int capacityLimit = 1) : capacity(std::max(1, capacityLimit)) {}
    TimedRing(int capacityLimit, std::vector<Point> points)
        : capacity(std::max(1, capacityLimit)), values(std::move(points)) {}

    void append(Value value, Date at) {
        values.push_back(Point{at, std::move(value)});
        const auto limit = static_cast<std::size_t>(std::max(1, capacity));
        if (values.size() > limit)
            values.erase(values.begin(), values.end() - static_cast<std::ptrdiff_t>(limit));
    }

    std::optional<Value> last() const {
        if (values.empty()) return std::nullopt;
        return values.back().value;
    }

    // The points from the first one at or after now − seconds to the end. Points are taken to be
    // in time order: the scan stops at the first recent one.
    std::vector<Point> points(double withinSeconds, Date now) const {
        const Date cutoff = addSeconds(now, -withinSeconds);
        auto first = std::find_if(values.begin(), values.end(),
                                  [&](const Point& p) { return p.time >= cutoff; });
        return std::vector<Point>(first, values.end());
    }

    std::size_t count() const { return values.size(); }

    bool operator==(const TimedRing&) const = default;
};

}  // namespace tw::core
