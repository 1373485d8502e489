/*
 * Pins the order in which an assignment is announced: the owner's signal first, then the value's
 * observers in subscription order, and the new value stored last. Observers append to a log that
 * is compared whole, so a missing, extra or misplaced call fails the test. The second test covers
 * how subscriptions end: by cancel, by leaving scope, or after the observed value is gone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/observe/Published.hpp"

namespace tw::platform::observe {
namespace {

TEST(PublishedTest, ObserversHearEveryAssignmentBeforeTheValueIsStored) {
    Signal<> willChange;
    Published<int> level(70, &willChange);
    std::vector<std::string> heard;
    // The returned subscription has to be held: letting it go ends it, as the scoped one in the
    // next test shows.
    auto owner = willChange.subscribe(
        [&] { heard.push_back("will change, now " + std::to_string(level.get())); });
    auto first = level.subscribe([&](const int& incoming) {
        heard.push_back("first: " + std::to_string(level.get()) + " -> " +
                        std::to_string(incoming));
    });
    auto second = level.subscribe(
        [&](const int& incoming) { heard.push_back("second " + std::to_string(incoming)); });

    level.set(71);
    level.set(71);  // an equal value is an assignment like any other
    // The observer still reads 71 while hearing 72, so the change is worked out on something other
    // than the stored value.
    level.modify([](int& v) { v += 1; });
    EXPECT_EQ(level.get(), 72);
    EXPECT_EQ(heard,
              (std::vector<std::string>{"will change, now 70", "first: 70 -> 71", "second 71",
                                        "will change, now 71", "first: 71 -> 71", "second 71",
                                        "will change, now 71", "first: 71 -> 72", "second 72"}));
}

TEST(PublishedTest, CancelledObserversAreNotCalledEvenWithinTheSameEmission) {
    Published<std::optional<std::string>> error(std::nullopt);
    std::vector<std::string> heard;
    Subscription second;
    auto first = error.subscribe([&](const std::optional<std::string>&) {
        heard.push_back("first");
        second.cancel();
    });
    // Assigned after the first observer captured it, so that observer can cancel it before its
    // turn comes.
    second = error.subscribe([&](const std::optional<std::string>&) { heard.push_back("second"); });
    {
        auto scoped =
            error.subscribe([&](const std::optional<std::string>&) { heard.push_back("scoped"); });
        error.set("x");
    }
    error.set(std::nullopt);
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "scoped", "first"}));

    // A subscription may outlive what it observes.
    Subscription outliving;
    {
        Published<int> gone(0);
        outliving = gone.subscribe([](const int&) {});
    }
    outliving.cancel();
}

}  // namespace
}  // namespace tw::platform::observe
