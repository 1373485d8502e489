#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/xpc/RepeatedRefusals.hpp"

namespace tw::platform::xpc {
namespace {

using namespace std::chrono_literals;
using TimePoint = RepeatedRefusals::TimePoint;

constexpr uid_t kUser = 501;

TEST(RepeatedRefusalsTest, TheSameRefusalIsSaidOncePerIntervalWithHowOftenItWasLeftUnsaid) {
    RepeatedRefusals refusals;
    const TimePoint start{1h};
    const std::string why = "its code changed";
    const std::string line = "refused a connection from process 7: " + why;
    // A client knocking every quarter of a second for three minutes.
    std::vector<std::pair<double, std::string>> said;
    for (int i = 0; i < 4 * 180; ++i) {
        auto now = start + i * 250ms;
        if (auto text = refusals.note(kUser, why, line, now)) {
            said.emplace_back(std::chrono::duration<double>(now - start).count(), *text);
        }
    }
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[0], std::make_pair(0.0, line));
    EXPECT_EQ(said[1], std::make_pair(60.0, line + " (refused 239 more times since this was last "
                                                   "logged)"));
    EXPECT_EQ(said[2].first, 120.0);

    // One more refusal after a quiet while is said at once, counting the one left unsaid.
    EXPECT_EQ(refusals.note(kUser, why, line, start + 200s),
              line + " (refused 239 more times since this was last logged)");
    EXPECT_EQ(refusals.note(kUser, why, line, start + 300s), line);
}

TEST(RepeatedRefusalsTest, OtherRefusalsAreSaidOnTheirOwnAndOnlySoManyAreRemembered) {
    RepeatedRefusals refusals;
    const TimePoint start{1h};
    EXPECT_TRUE(refusals.note(kUser, "its code changed", "a", start));
    EXPECT_TRUE(refusals.note(kUser + 1, "its code changed", "b", start + 1s));
    EXPECT_TRUE(refusals.note(kUser, "it is being traced", "c", start + 1s));
    EXPECT_FALSE(refusals.note(kUser, "its code changed", "a", start + 2s));
    EXPECT_FALSE(refusals.note(kUser + 1, "its code changed", "b", start + 3s));

    // Many strangers push the oldest out: it is said again, as if new.
    for (std::size_t i = 0; i < RepeatedRefusals::kRemembered; ++i) {
        EXPECT_TRUE(
            refusals.note(static_cast<uid_t>(10000 + i), "its code changed", "d", start + 4s));
    }
    EXPECT_EQ(refusals.note(kUser, "its code changed", "a", start + 5s), "a");
}

// Two hundred processes of one user knock for three minutes, each with an executable of its own,
// and are refused for one of three reasons that name the process and its executable: the log
// says each reason once a minute, not each process.
TEST(RepeatedRefusalsTest, AStormOfProcessesIsSaidOnceAMinutePerUserAndReason) {
    RepeatedRefusals refusals;
    const TimePoint start{1h};
    auto reason = [](int kind, int process) {
        const std::string pid = std::to_string(3000 + process);
        const std::string exe = "/home/knocker/copies/knocker-" + std::to_string(process);
        switch (kind) {
            case 0:
                return "The process " + pid + " was not started sealed: its executable " + exe +
                       " lies where others than root can change it (" + exe + " is writable)";
            case 1:
                return "The process " + pid +
                       " was not started sealed: its executable belongs to user 65534, not to "
                       "root";
            default:
                return "The code at \"" + exe + "\" is not signed";
        }
    };
    std::vector<int> perMinute(3, 0);
    for (int i = 0; i < 3 * 60 * 100; ++i) {
        const auto now = start + i * 10ms;
        const int process = i % 200;
        const std::string why = reason(i % 3, process);
        if (refusals.note(kUser, why, "refused process " + std::to_string(process) + ": " + why,
                          now)) {
            ++perMinute[static_cast<std::size_t>((now - start) / 1min)];
        }
    }
    EXPECT_EQ(perMinute, (std::vector<int>{3, 3, 3}));
    // Another user's refusal for the same reason is said on its own.
    EXPECT_TRUE(refusals.note(kUser + 1, reason(0, 7), "another user", start + 3min - 1s));
}

// However many kinds of reason one user's clients bring, that user adds a bounded number of lines
// a minute; another user's lines are not held back by them.
TEST(RepeatedRefusalsTest, AUserWithManyKindsOfReasonAddsABoundedNumberOfLinesAMinute) {
    RepeatedRefusals refusals;
    const TimePoint start{1h};
    const std::string words[] = {"alpha", "beta", "gamma", "delta",  "epsilon", "zeta", "eta",
                                 "theta", "iota", "kappa", "lambda", "mu",      "nu",   "xi"};
    std::vector<int> perMinute(2, 0);
    for (int i = 0; i < 2 * 60 * 10; ++i) {
        const auto now = start + i * 100ms;
        const std::string why = "refused for " + words[i % std::size(words)] + " " +
                                words[(i / std::size(words)) % std::size(words)];
        if (refusals.note(kUser, why, why, now))
            ++perMinute[static_cast<std::size_t>((now - start) / 1min)];
    }
    for (int lines : perMinute) EXPECT_EQ(lines, int(RepeatedRefusals::kKindsPerUser) + 1);
    EXPECT_TRUE(refusals.note(kUser + 1, "refused for alpha beta", "x", start + 2min - 1s));
}

TEST(RepeatedRefusalsTest, AReasonsKindLeavesOutNumbersAndPaths) {
    struct Case {
        std::string reason;
        std::string kind;
    };
    const std::vector<Case> cases{
        {"The process 4242 was not started sealed", "The process # was not started sealed"},
        {"its executable /tmp/a b/c lies (/tmp/a is writable).",
         "its executable / b/c lies (/ is writable)."},
        {"The code at \"/x/knocker-17\" is not signed", "The code at \"/\" is not signed"},
        {"its executable belongs to user 65534, not to root",
         "its executable belongs to user #, not to root"},
        {"it wrote before it was admitted", "it wrote before it was admitted"},
    };
    for (const auto& c : cases) EXPECT_EQ(RepeatedRefusals::kindOf(c.reason), c.kind) << c.reason;
}

}  // namespace
}  // namespace tw::platform::xpc
