#include <gtest/gtest.h>

#include "Tidewarden/model/host/HostPace.hpp"

namespace tw::model {
namespace {

TEST(HostPaceTest, SpeedIsTheRatioOfTheTwoClocksOverSpansLongEnoughToTell) {
    HostPace pace;
    EXPECT_EQ(pace.speed(), 1);  // the real speed until told
    pace.note(1000, 50);
    EXPECT_EQ(pace.speed(), 1);
    pace.note(1060, 51);  // 60 Mac seconds in one of this machine's
    EXPECT_DOUBLE_EQ(pace.speed(), 60);
    pace.note(1061, 51.01);  // too close to tell: kept, and measured from 51 at the next note
    EXPECT_DOUBLE_EQ(pace.speed(), 60);
    pace.note(1062, 53);  // 2 Mac seconds in 2 of this machine's
    EXPECT_DOUBLE_EQ(pace.speed(), 1);
    pace.note(1062, 54);  // manual time: the Mac stands still
    EXPECT_DOUBLE_EQ(pace.speed(), 0);
    pace.note(1050, 55);  // a clock that went back reads as standing still
    EXPECT_DOUBLE_EQ(pace.speed(), 0);
}

TEST(HostPaceTest, WaitsCoverBothClocksWithinTheLongest) {
    struct Case {
        double speed;
        double wait;  // Mac seconds for 1 Mac second and 1 of this machine's, at most 30
    };
    const Case cases[] = {{0, 1}, {0.5, 1}, {1, 1}, {10, 10}, {30, 30}, {60, 30}, {600, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        HostPace pace;
        pace.note(0, 0);
        pace.note(c.speed, 1);
        EXPECT_DOUBLE_EQ(pace.macSecondsFor(1, 1, 30), c.wait);
    }
    HostPace pace;
    EXPECT_DOUBLE_EQ(pace.macSecondsFor(40, 1, 30), 40) << "never less than the Mac's own wait";
}

}  // namespace
}  // namespace tw::model
