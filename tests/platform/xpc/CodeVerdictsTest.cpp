#include <gtest/gtest.h>

#include <string>

#include "platform/xpc/CodeVerdicts.hpp"

namespace tw::platform::xpc {
namespace {

ExecutableIdentity file(ino_t inode, std::int64_t changed = 100) {
    ExecutableIdentity id;
    id.device = 8;
    id.inode = inode;
    id.size = 4096;
    id.changedSeconds = changed;
    id.modifiedSeconds = changed;
    return id;
}

const std::string kRequirement = "identifier \"app.tidewarden.macos\"";

TEST(CodeVerdictsTest, AVerdictIsFoundForTheSameFileAndRequirementOnly) {
    CodeVerdicts verdicts;
    verdicts.remember(file(1), kRequirement, {});
    verdicts.remember(file(2), kRequirement, {"The code at /x was changed after it was signed"});

    auto one = verdicts.find(file(1), kRequirement);
    ASSERT_TRUE(one);
    EXPECT_FALSE(one->refusal);
    auto two = verdicts.find(file(2), kRequirement);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->refusal, "The code at /x was changed after it was signed");
    EXPECT_EQ(verdicts.hits(), 2u);

    // Anything else is judged anew: another requirement, and the same file changed in any way.
    EXPECT_FALSE(verdicts.find(file(1), "identifier \"app.tidewarden.helper\""));
    EXPECT_FALSE(verdicts.find(file(1, 101), kRequirement));
    auto grown = file(1);
    grown.size += 1;
    EXPECT_FALSE(verdicts.find(grown, kRequirement));
    auto touched = file(1);
    touched.changedNanoseconds = 1;
    EXPECT_FALSE(verdicts.find(touched, kRequirement));
    auto elsewhere = file(1);
    elsewhere.device = 9;
    EXPECT_FALSE(verdicts.find(elsewhere, kRequirement));
    EXPECT_EQ(verdicts.hits(), 2u);
}

TEST(CodeVerdictsTest, AFileChangedInPlaceTakesItsOldVerdictsPlace) {
    CodeVerdicts verdicts;
    verdicts.remember(file(1, 100), kRequirement, {});
    verdicts.remember(file(1, 200), kRequirement, {"The code at /x is not signed at all"});
    EXPECT_EQ(verdicts.size(), 1u);
    EXPECT_FALSE(verdicts.find(file(1, 100), kRequirement));
    EXPECT_TRUE(verdicts.find(file(1, 200), kRequirement));
}

TEST(CodeVerdictsTest, ItHoldsABoundedNumberAndForgetsTheOneUsedLongestAgo) {
    CodeVerdicts verdicts;
    for (ino_t i = 1; i <= CodeVerdicts::kRemembered; ++i)
        verdicts.remember(file(i), kRequirement, {});
    // The first file is in use; the second one is then the one used longest ago.
    EXPECT_TRUE(verdicts.find(file(1), kRequirement));
    // A client trying executable after executable cannot make the memory grow.
    for (ino_t i = 1000; i < 1000 + 3 * CodeVerdicts::kRemembered; ++i) {
        verdicts.remember(file(i), kRequirement, {"refused"});
        EXPECT_TRUE(verdicts.find(file(1), kRequirement));
    }
    EXPECT_EQ(verdicts.size(), CodeVerdicts::kRemembered);
    EXPECT_FALSE(verdicts.find(file(2), kRequirement));
}

}  // namespace
}  // namespace tw::platform::xpc
