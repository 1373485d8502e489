#include <gtest/gtest.h>

#include "platform/time/Date.hpp"

namespace tw {
namespace {

// A date is stored as seconds and read back each time the value is loaded and saved again: it
// must come back as the same instant, not creep towards the reference date by a nanosecond on
// every trip.
TEST(DateTest, StoredSecondsReadBackAsTheSameInstant) {
    const double stored[] = {
        70070.12844444444333333333333333333333942,
        700000000.1,
        -86400.3,
        0.000000007,
        1e-12,
        -1e-12,
        123456.999999999,
    };
    for (double seconds : stored) {
        const Date once = dateFromReferenceSeconds(seconds);
        EXPECT_EQ(dateFromReferenceSeconds(secondsSinceReferenceDate(once)), once) << seconds;
        const Date unix = dateFromUnixSeconds(seconds);
        EXPECT_EQ(dateFromUnixSeconds(unixSeconds(unix)), unix) << seconds;
    }
}

}  // namespace
}  // namespace tw
