#include <gtest/gtest.h>

#include <string>

#include "platform/xpc/RepeatedRefusals.hpp"

namespace tw::platform::xpc {
namespace {

using namespace std::chrono_literals;
using TimePoint = RepeatedRefusals::TimePoint;

TEST(RepeatedRefusalsTest, TheSameRefusalIsSaidOncePerIntervalWithHowOftenItWasLeftUnsaid) {
    RepeatedRefusals refusals;
    const TimePoint start{1h};
    const std::string line = "refused a connection from process 7: its code changed";
    // A client knocking every quarter of a second for three minutes.
    std::vector<std::pair<double, std::string>> said;
    for (int i = 0; i < 4 * 180; ++i) {
        auto now = start + i * 250ms;
        if (auto text = refusals.note("app", line, now)) {
            said.emplace_back(std::chrono::duration<double>(now - start).count(), *text);
        }
    }
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[0], std::make_pair(0.0, line));
    EXPECT_EQ(said[1], std::make_pair(60.0, line + " (refused 239 more times since this was last "
                                                   "logged)"));
    EXPECT_EQ(said[2].first, 120.0);

    // One more refusal after a quiet while is said at once, counting the one left unsaid.
    EXPECT_EQ(refusals.note("app", line, start + 200s),
              line + " (refused 239 more times since this was last logged)");
    EXPECT_EQ(refusals.note("app", line, start + 300s), line);
}

TEST(RepeatedRefusalsTest, OtherRefusalsAreSaidOnTheirOwnAndOnlySoManyAreRemembered) {
    RepeatedRefusals refusals;
    const TimePoint start{1h};
    EXPECT_TRUE(refusals.note("app", "a", start));
    EXPECT_TRUE(refusals.note("intruder", "b", start + 1s));
    EXPECT_FALSE(refusals.note("app", "a", start + 2s));
    EXPECT_FALSE(refusals.note("intruder", "b", start + 3s));

    // Many strangers push the oldest out: it is said again, as if new.
    for (std::size_t i = 0; i < RepeatedRefusals::kRemembered; ++i) {
        EXPECT_TRUE(refusals.note("stranger " + std::to_string(i), "c", start + 4s));
    }
    EXPECT_EQ(refusals.note("app", "a", start + 5s), "a");
}

}  // namespace
}  // namespace tw::platform::xpc
