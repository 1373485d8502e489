/*
 * Checks which hardware model identifiers are offered high power mode.
 */
#include <gtest/gtest.h>

#include "Tidewarden/model/system/HighPower.hpp"

namespace tw::model {
namespace {

TEST(HighPower, ListedModelsAndEveryMac17OfferIt) {
    struct Case {
        const char* model;
        bool offered;
    };
    // The near misses show that matching is strict: a lower-case m or a trailing space is enough
    // to be turned down, as is an empty model.
    const Case cases[] = {
        {"MacBookPro18,2", true},  {"Mac14,6", true},  {"Mac16,7", true},  {"Mac16,8", true},
        {"Mac17,1", true},         {"Mac17,12", true}, {"Mac15,6", false}, {"Mac16,1", false},
        {"MacBookPro18,1", false}, {"mac17,1", false}, {"", false},        {"Mac16,7 ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(supportsHighPowerMode(c.model), c.offered) << c.model;
}

}  // namespace
}  // namespace tw::model
