/*
 * Checks that a Capture collects what loggers write while it is alive, with subsystem, category,
 * level and message, in order and from several threads. Console output is a setting shared by the
 * whole process, so each test turns it off first and on again at the end.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/log/Log.hpp"

namespace tw::platform::log {
namespace {

TEST(LogTest, CaptureSeesSubsystemCategoryLevelAndMessage) {
    setConsoleEnabled(false);
    Capture capture;
    Logger engine("app.tidewarden.macos", "engine");
    Logger helper("app.tidewarden.helper", "helper");
    engine.info("tick");
    helper.error("SMC key CHTE not found");

    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].subsystem, "app.tidewarden.macos");
    EXPECT_EQ(records[0].category, "engine");
    EXPECT_EQ(records[0].level, Level::info);
    EXPECT_EQ(records[1].level, Level::error);
    // The filter is the category, so the engine's message is left out.
    EXPECT_EQ(capture.messages("helper"), std::vector<std::string>{"SMC key CHTE not found"});
    EXPECT_TRUE(capture.contains("CHTE"));
    capture.clear();
    EXPECT_TRUE(capture.records().empty());
    setConsoleEnabled(true);
}

TEST(LogTest, CaptureEndsWithItsScopeAndCollectsFromThreads) {
    setConsoleEnabled(false);
    Logger logger("s", "c");
    std::vector<Record> outer;
    {
        Capture capture;
        std::thread a([&] {
            for (int i = 0; i < 100; ++i) logger.debug("a");
        });
        std::thread b([&] {
            for (int i = 0; i < 100; ++i) logger.debug("b");
        });
        // Both threads must be finished before counting, or some of the 2 × 100 records could
        // still be on their way.
        a.join();
        b.join();
        EXPECT_EQ(capture.records().size(), 200u);
    }
    // A new capture starts empty: it sees nothing logged before it existed.
    Capture later;
    EXPECT_TRUE(later.records().empty());
    setConsoleEnabled(true);
}

}  // namespace
}  // namespace tw::platform::log
