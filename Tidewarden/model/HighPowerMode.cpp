/*
 * Answers from one prefix test and a fixed list, with no state and no hardware query, so an
 * identifier that matches neither, the empty string included, gets false.
 */
#include "Tidewarden/model/HighPowerMode.hpp"

#include <algorithm>
#include <array>

namespace tw::model {

namespace {

constexpr std::array<std::string_view, 12> kHighPowerModels = {
    "MacBookPro18,2", "Mac14,6",  "Mac14,10", "Mac15,7", "Mac15,9", "Mac15,11",
    "Mac15,8",        "Mac15,10", "Mac16,5",  "Mac16,6", "Mac16,7", "Mac16,8"};

}  // namespace

bool supportsHighPowerMode(std::string_view modelIdentifier) {
    return modelIdentifier.starts_with("Mac17") ||
           std::find(kHighPowerModels.begin(), kHighPowerModels.end(), modelIdentifier) !=
               kHighPowerModels.end();
}

}  // namespace tw::model
