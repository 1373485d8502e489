/*
 * Checks isNewerVersion against a table of pairs, from ordinary release numbers to text that
 * cannot be read as a version.
 */
#include <gtest/gtest.h>

#include "platform/update/Version.hpp"

namespace tw::platform::update {
namespace {

struct NewerCase {
    const char* candidate;
    const char* current;
    bool newer;
};

TEST(VersionTest, OrdersReleaseNumbersPartByPart) {
    // Parts compare as numbers and a missing part counts as zero: 1.10 is above 1.9, and 2 equals
    // 2.0. An unreadable current version loses to a readable candidate.
    const NewerCase cases[] = {
        {"2.0", "1.3.5", true},
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"2", "2.0", false},
        {"2.0.1", "2", true},
        {"1.3.5", "1.3.5", false},
        {"0.9", "1.0", false},
        {"2.0", "not a version", true},
        // Anything we cannot order is never offered.
        {"2.0a", "1.0", false},
        {"", "1.0", false},
        {".1", "1.0", false},
        {"1..2", "1.0", false},
        {"1.2.", "1.0", false},
        {"99999999999", "1.0", false},
        {"-2", "1.0", false},
        {"1.2.3.4.5.6.7.8.9", "1.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isNewerVersion(c.candidate, c.current), c.newer)
            << c.candidate << " against " << c.current;
    }
}

}  // namespace
}  // namespace tw::platform::update
