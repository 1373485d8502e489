#include <gtest/gtest.h>

#include <vector>

#include "platform/xpc/ServiceConnector.hpp"

namespace tw::platform::xpc {
namespace {

using namespace std::chrono_literals;

// A client that keeps finding no service (or one that dies while it is checked) waits longer
// each time, not the same fiftieth of a second.
TEST(ServiceConnectorTest, TheWaitBetweenTriesDoublesUpToASecond) {
    std::vector<std::chrono::milliseconds> waits;
    for (int tries = 1; tries <= 9; ++tries) waits.push_back(ServiceConnector::retryDelay(tries));
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{20ms, 40ms, 80ms, 160ms, 320ms, 640ms,
                                                             1000ms, 1000ms, 1000ms}));
    // Within the time a launcher is given to start a service, a few dozen tries at most.
    std::chrono::milliseconds waited{0};
    int tries = 0;
    while (waited < ServiceConnector::kLaunchTimeout)
        waited += ServiceConnector::retryDelay(++tries);
    EXPECT_LE(tries, 25);
}

}  // namespace
}  // namespace tw::platform::xpc
