#include <gtest/gtest.h>

#include <chrono>

#include "platform/xpc/CheckBudgets.hpp"

namespace tw::platform::xpc {
namespace {

using namespace std::chrono_literals;
using TimePoint = CheckBudgets::TimePoint;

constexpr uid_t kUser = 501;
constexpr uid_t kOtherUser = 502;
const TimePoint kStart{1h};

// A user whose checks cost more than its reserve is refused until its share has filled again at
// kPerSecond; another user checks on from a share of its own.
TEST(CheckBudgetsTest, AUserWhoseChecksCostTheReserveWaitsUntilItsShareFillsAgain) {
    CheckBudgets budgets;
    EXPECT_TRUE(budgets.mayCheck(kUser, kStart));
    budgets.charge(kUser, 200ms, kStart);
    EXPECT_TRUE(budgets.mayCheck(kUser, kStart));
    budgets.charge(kUser, 150ms, kStart);
    // 100 ms owed: ten seconds at 10 ms a second.
    EXPECT_EQ(budgets.left(kUser, kStart), -100ms);
    EXPECT_FALSE(budgets.mayCheck(kUser, kStart + 9s));
    EXPECT_FALSE(budgets.mayCheck(kUser, kStart + 10s));
    EXPECT_TRUE(budgets.mayCheck(kUser, kStart + 10s + 100ms));
    EXPECT_TRUE(budgets.mayCheck(kOtherUser, kStart + 1s));
    EXPECT_EQ(budgets.left(kOtherUser, kStart + 1s), CheckBudgets::kReserve);
    // A long quiet while fills the share up to the reserve, no further.
    EXPECT_EQ(budgets.left(kUser, kStart + 24h), CheckBudgets::kReserve);
}

// Checks that cost next to nothing are charged the least charge each: a user knocking from a
// process refused from memory cannot knock without end.
TEST(CheckBudgetsTest, CheapChecksCountAsTheLeastCharge) {
    CheckBudgets budgets;
    int checked = 0;
    while (budgets.mayCheck(kUser, kStart) && checked < 100000) {
        budgets.charge(kUser, 1us, kStart);
        ++checked;
    }
    EXPECT_EQ(checked, CheckBudgets::kReserve / CheckBudgets::kLeastCharge);
}

// A check that ran until a read gave up keeps its user out for a minute at most.
TEST(CheckBudgetsTest, WhatAUserOwesIsBoundedByAMinutesShare) {
    CheckBudgets budgets;
    budgets.charge(kUser, 10min, kStart);
    EXPECT_EQ(budgets.left(kUser, kStart), -CheckBudgets::kMostOwed);
    EXPECT_FALSE(budgets.mayCheck(kUser, kStart + 60s));
    EXPECT_TRUE(budgets.mayCheck(kUser, kStart + 61s));
}

// Many users come and go; those with a full share are forgotten, those that owe are not.
TEST(CheckBudgetsTest, UsersThatOweAreRememberedAmongMany) {
    CheckBudgets budgets;
    budgets.charge(kUser, 1s, kStart);
    for (uid_t u = 0; u < CheckBudgets::kRemembered * 2; ++u)
        budgets.charge(100000 + u, 1ms, kStart + 30s);
    EXPECT_FALSE(budgets.mayCheck(kUser, kStart + 30s));
}

}  // namespace
}  // namespace tw::platform::xpc
