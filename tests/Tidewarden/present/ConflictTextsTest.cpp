/*
 * Checks that names are joined with commas in the order given, and that several still take "is
 * running".
 */
#include <gtest/gtest.h>

#include "Tidewarden/present/ConflictTexts.hpp"

namespace tw::present {
namespace {

TEST(ConflictTexts, NamesInTheModelsOrderWithASingularVerb) {
    EXPECT_EQ(conflictsText({"Charge Keeper"}), "Charge Keeper is running");
    EXPECT_EQ(conflictsText({"A", "B"}), "A, B is running");
    EXPECT_EQ(conflictsText({"B", "A", "C"}), "B, A, C is running");
}

}  // namespace
}  // namespace tw::present
