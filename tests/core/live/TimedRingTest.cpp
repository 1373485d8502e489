/*
 * Checks that a bounded series of timed values sheds its oldest entries as it grows, and that it
 * can return the points from the last so many seconds before a given moment. The ring tests place
 * their points in seconds around one fixed instant, with negative offsets lying before it. A
 * separate test pins when two system readings count as equal.
 */
#include <gtest/gtest.h>

#include "core/live/SystemSample.hpp"
#include "core/live/TimedRing.hpp"

namespace tw::core {
namespace {

Date at(double seconds) {
    return addSeconds(dateFromReferenceSeconds(800'000'000), seconds);
}

std::vector<int> valuesOf(const std::vector<TimedRing<int>::Point>& points) {
    std::vector<int> out;
    for (const auto& p : points) out.push_back(p.value);
    return out;
}

TEST(TimedRing, KeepsTheNewestCapacityPoints) {
    struct Case {
        int capacity;
        int appended;
        int expectedCapacity;
        std::vector<int> expected;
    };
    // Capacities below 1 are raised to 1, so 0 and -5 both keep just the newest value. An empty
    // `expected` skips the list comparison: the 900 row relies on the count and the two end values
    // instead.
    const std::vector<Case> cases = {
        {.capacity = 0, .appended = 2, .expectedCapacity = 1, .expected = {2}},
        {.capacity = -5, .appended = 2, .expectedCapacity = 1, .expected = {2}},
        {.capacity = 3, .appended = 4, .expectedCapacity = 3, .expected = {2, 3, 4}},
        {.capacity = 3, .appended = 2, .expectedCapacity = 3, .expected = {1, 2}},
        {.capacity = 900, .appended = 1000, .expectedCapacity = 900, .expected = {}},
    };
    for (const auto& c : cases) {
        TimedRing<int> ring(c.capacity);
        EXPECT_EQ(ring.capacity, c.expectedCapacity);
        for (int i = 1; i <= c.appended; ++i) ring.append(i, at(i));
        EXPECT_EQ(ring.count(), static_cast<std::size_t>(std::min(c.appended, c.expectedCapacity)));
        if (!c.expected.empty()) {
            EXPECT_EQ(valuesOf(ring.values), c.expected) << c.capacity;
        }
        EXPECT_EQ(ring.last(), c.appended);
        // Values are appended as 1, 2, 3 and so on, so the oldest one kept follows from the count:
        // 1000 - 900 + 1 = 101.
        EXPECT_EQ(ring.values.front().value, c.appended - static_cast<int>(ring.count()) + 1);
    }
    EXPECT_EQ(TimedRing<int>(3).last(), std::nullopt);
}

TEST(TimedRing, PointsWithinAWindow) {
    TimedRing<int> ring(10);
    ring.append(1, at(-61));
    ring.append(2, at(-60));
    ring.append(3, at(-5));
    // The far edge of the window is included: with 60 seconds, the point at -60 stays and the one
    // at -61 does not.
    EXPECT_EQ(valuesOf(ring.points(60, at(0))), (std::vector<int>{2, 3}));
    EXPECT_TRUE(ring.points(1, at(0)).empty());
    // Equal times are both kept; an older point after a newer one comes along with it.
    ring.append(4, at(-5));
    ring.append(5, at(-100));
    EXPECT_EQ(valuesOf(ring.points(10, at(0))), (std::vector<int>{3, 4, 5}));
}

TEST(TimedRing, RingMadeWithPointsTrimsOnTheNextAppend) {
    TimedRing<int> ring(2, {{at(0), 1}, {at(1), 2}, {at(2), 3}});
    // One append has to drop two points here, not one: 1, 2, 3 and the new 4 shrink to the
    // capacity of 2.
    ring.append(4, at(3));
    EXPECT_EQ(valuesOf(ring.values), (std::vector<int>{3, 4}));
}

TEST(SystemSample, EqualOnlyWhenEveryFieldIs) {
    const SystemSample base{at(0), 30.5, 12.0, std::nullopt, -3.0};
    EXPECT_EQ(base, (SystemSample{at(0), 30.5, 12.0, std::nullopt, -3.0}));
    EXPECT_NE(base, (SystemSample{at(1), 30.5, 12.0, std::nullopt, -3.0}));
    EXPECT_NE(base, (SystemSample{at(0), std::nullopt, 12.0, std::nullopt, -3.0}));
    // A missing reading is not the same as a reading of zero.
    EXPECT_NE(base, (SystemSample{at(0), 30.5, 12.0, 0.0, -3.0}));
    EXPECT_NE(base, (SystemSample{at(0), 30.5, 12.0, std::nullopt, 3.0}));
}

}  // namespace
}  // namespace tw::core
