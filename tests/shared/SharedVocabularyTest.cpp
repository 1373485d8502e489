/*
 * Pins the raw values, JSON forms and requirement texts of the shared enumerations and constants,
 * so that renumbering or respelling one of those checked fails here. Unknown values have to give
 * nullopt from a lookup and DecodingError from JSON. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/Error.hpp"
#include "shared/HelperConstants.hpp"
#include "shared/MagSafeLEDMode.hpp"
#include "shared/PowerMode.hpp"

namespace tw::shared {
namespace {

using nlohmann::json;

// 3 and 5 lie between valid values but name no mode, so a plain range check before a cast would
// wrongly let them through.
TEST(SharedVocabulary, MagSafeLEDModeRawValues) {
    const std::pair<int, std::optional<MagSafeLEDMode>> cases[] = {{0, MagSafeLEDMode::system},
                                                                   {1, MagSafeLEDMode::off},
                                                                   {2, MagSafeLEDMode::green},
                                                                   {3, std::nullopt},
                                                                   {4, MagSafeLEDMode::orange},
                                                                   {5, std::nullopt},
                                                                   {6, MagSafeLEDMode::orangeBlink},
                                                                   {7, std::nullopt},
                                                                   {255, std::nullopt},
                                                                   {-1, std::nullopt}};
    for (auto [raw, expected] : cases)
        EXPECT_EQ(kMagSafeLEDModeNames.fromUnderlying(raw), expected) << raw;
    std::vector<int> order;
    // The list is in ascending raw value and steps over the gaps.
    for (auto m : kAllMagSafeLEDModes) order.push_back(rawValue(m));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 4, 6}));
}

TEST(SharedVocabulary, PowerModeAndScopeRawValues) {
    EXPECT_EQ(kPowerModeNames.fromUnderlying(0), PowerMode::automatic);
    EXPECT_EQ(kPowerModeNames.fromUnderlying(2), PowerMode::high);
    EXPECT_EQ(kPowerModeNames.fromUnderlying(-1), std::nullopt);
    EXPECT_EQ(kPowerModeNames.fromUnderlying(3), std::nullopt);
    EXPECT_EQ(kPowerSourceScopeRawValues.parse("-b"), PowerSourceScope::battery);
    // The match is exact: another case, a missing dash or a trailing blank is refused.
    for (const char* bad : {"-A", "a", "", "-a ", "-d"})
        EXPECT_EQ(kPowerSourceScopeRawValues.parse(bad), std::nullopt) << bad;
}

TEST(SharedVocabulary, EnumerationsCodeAsBareRawValues) {
    EXPECT_EQ(json(MagSafeLEDMode::orange), json(4));
    EXPECT_EQ(json(PowerMode::low), json(1));
    EXPECT_EQ(json(PowerSourceScope::charger), json("-c"));
    EXPECT_EQ(json(6).get<MagSafeLEDMode>(), MagSafeLEDMode::orangeBlink);
    EXPECT_EQ(json("-a").get<PowerSourceScope>(), PowerSourceScope::all);

    // 4.5 is included because a conversion that truncated would turn it into 4, which is orange.
    // The name "orange" is refused as well, since the coded form is the number.
    const json failing[] = {json("orange"), json(3), json(4.5), json(nullptr)};
    for (const auto& j : failing)
        EXPECT_THROW(j.get<MagSafeLEDMode>(), tw::DecodingError) << j.dump();
    EXPECT_THROW(json(3).get<PowerMode>(), tw::DecodingError);
    EXPECT_THROW(json("low").get<PowerMode>(), tw::DecodingError);
    EXPECT_THROW(json(1).get<PowerSourceScope>(), tw::DecodingError);
    EXPECT_THROW(json("-B").get<PowerSourceScope>(), tw::DecodingError);
}

TEST(SharedVocabulary, RequirementsHaveTheirExactForm) {
    EXPECT_EQ(HelperConstants::appRequirement, "identifier \"app.tidewarden.macos\"");
    // The keyword and its blank take 11 characters, the quotes 2 and the identifier 20, which
    // makes 33. The helper's text is one longer.
    EXPECT_EQ(HelperConstants::appRequirement.size(), 33u);
    EXPECT_EQ(HelperConstants::helperRequirement.size(), 34u);
}

}  // namespace
}  // namespace tw::shared
