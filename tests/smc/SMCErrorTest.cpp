/*
 * Fixes the wording and the identity of SMC errors. The sentences are compared to the letter, both
 * on the error itself and through its base class. The order of the four cases and their comparison
 * by value are pinned too.
 */
#include <gtest/gtest.h>

#include "platform/Error.hpp"
#include "platform/iokit/IOKit.hpp"
#include "smc/SMCError.hpp"

namespace tw::smc {
namespace {

namespace iokit = platform::iokit;

TEST(SMCErrorTest, SentencesAreExact) {
    // Open codes print as unsigned hexadecimal, so -1 becomes 0xffffffff. Call codes print as
    // signed decimal, so 0x85 becomes 133.
    const std::pair<SMCError, std::string> cases[] = {
        {SMCError::openFailed(iokit::kReturnNotFound), "Could not open AppleSMC (0xe00002f0)"},
        {SMCError::openFailed(0x2c2), "Could not open AppleSMC (0x2c2)"},  // no leading zeros
        {SMCError::openFailed(-1), "Could not open AppleSMC (0xffffffff)"},
        {SMCError::keyNotFound("CHTE"), "SMC key CHTE not found"},
        {SMCError::callFailed("ACLC", iokit::kReturnBadArgument),
         "SMC call for ACLC failed (-536870206)"},
        {SMCError::callFailed("B0AV", 0x85), "SMC call for B0AV failed (133)"},
        {SMCError::sizeMismatch("ACLC", 1, 2), "SMC key ACLC expects 1 bytes, got 2"},
    };
    for (const auto& [error, sentence] : cases) {
        EXPECT_EQ(std::string(error.what()), sentence);
        // The sentence is what travels, so the base class must carry it verbatim.
        const tw::Error& base = error;
        EXPECT_EQ(std::string(base.what()), sentence);
    }
}

TEST(SMCErrorTest, CasesKeepTheirDeclaredOrderAndCompareByValue) {
    // The positions are checked as numbers, so reordering the cases of the variant breaks this
    // test even if every sentence stays right.
    EXPECT_EQ(SMCError::openFailed(1).value().index(), 0u);
    EXPECT_EQ(SMCError::keyNotFound("A").value().index(), 1u);
    EXPECT_EQ(SMCError::callFailed("A", 1).value().index(), 2u);
    EXPECT_EQ(SMCError::sizeMismatch("A", 1, 2).value().index(), 3u);

    EXPECT_EQ(SMCError::callFailed("CHTE", 5), SMCError::callFailed("CHTE", 5));
    EXPECT_NE(SMCError::callFailed("CHTE", 5), SMCError::callFailed("CHTE", 6));
    EXPECT_NE(SMCError::callFailed("CHTE", 5), SMCError::callFailed("CHIE", 5));
    EXPECT_NE(SMCError::sizeMismatch("ACLC", 1, 2), SMCError::sizeMismatch("ACLC", 2, 1));
    // Both carry the key "5", so the kind of error alone has to keep them apart.
    EXPECT_NE(SMCError::keyNotFound("5"), SMCError::callFailed("5", 0));
}

}  // namespace
}  // namespace tw::smc
