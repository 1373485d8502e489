#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/async/Executor.hpp"

namespace tw::platform::async {
namespace {

// The withdrawal of a timer runs exactly once, whether the timer is cancelled before or after
// its executor leaves one, and whichever threads race to cancel it.
TEST(TimerStateTest, WithdrawsACancelledTimerExactlyOnce) {
    {
        TimerState state;
        int withdrawn = 0;
        state.cancel();
        state.onCancel([&] { ++withdrawn; });
        state.cancel();
        EXPECT_EQ(withdrawn, 1) << "cancelled before it was scheduled: withdrawn at once";
    }
    {
        auto state = std::make_shared<TimerState>();
        int withdrawn = 0;
        state->onCancel([&] { ++withdrawn; });
        EXPECT_EQ(withdrawn, 0) << "a live timer stays";
        TimerHandle handle(state);
        handle.cancel();
        handle.cancel();
        EXPECT_EQ(withdrawn, 1);
        EXPECT_TRUE(handle.isCancelled());
    }
    for (int round = 0; round < 200; ++round) {
        auto state = std::make_shared<TimerState>();
        std::atomic<int> withdrawn{0};
        std::vector<std::thread> cancellers;
        for (int i = 0; i < 3; ++i) cancellers.emplace_back([&] { state->cancel(); });
        state->onCancel([&] { ++withdrawn; });
        for (auto& t : cancellers) t.join();
        ASSERT_EQ(withdrawn.load(), 1) << "round " << round;
    }
}

}  // namespace
}  // namespace tw::platform::async
