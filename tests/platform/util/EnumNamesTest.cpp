#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/defaults/UserDefaults.hpp"
#include "platform/desktop/PowerAssertions.hpp"
#include "platform/log/Log.hpp"
#include "platform/util/EnumNames.hpp"

namespace tw {
namespace {

// Values with gaps, as a hardware byte has them.
enum class Light : std::uint8_t { system = 0, off = 1, green = 2, orange = 4, orangeBlink = 6 };
enum class Side { left, right };

constexpr auto kLightNames = enumNames<Light>({
    {Light::system, "system"},
    {Light::off, "off"},
    {Light::green, "green"},
    {Light::orange, "orange"},
    {Light::orangeBlink, "orangeBlink"},
});

// The enumerators are counted from the type, gaps and all.
static_assert(enumeratorCount<Light>() == 5);
static_assert(enumeratorCount<Side>() == 2);

// The tables a build refuses. `enumNames` itself stops the build on these; the predicate it
// uses is asked here directly, so that a check that lets one through fails this test.
using L = EnumName<Light>;
static_assert(namesEveryEnumeratorOnce<Light, 5>(
    {{L{Light::system, "system"}, L{Light::off, "off"}, L{Light::green, "green"},
      L{Light::orange, "orange"}, L{Light::orangeBlink, "orangeBlink"}}}));
// An enumerator left out.
static_assert(!namesEveryEnumeratorOnce<Light, 4>({{L{Light::system, "system"},
                                                    L{Light::off, "off"}, L{Light::green, "green"},
                                                    L{Light::orange, "orange"}}}));
// One enumerator twice in place of another.
static_assert(!namesEveryEnumeratorOnce<Light, 5>(
    {{L{Light::system, "system"}, L{Light::off, "off"}, L{Light::green, "green"},
      L{Light::orange, "orange"}, L{Light::orange, "orangeBlink"}}}));
// One name for two enumerators.
static_assert(!namesEveryEnumeratorOnce<Light, 5>(
    {{L{Light::system, "system"}, L{Light::off, "off"}, L{Light::green, "green"},
      L{Light::orange, "orange"}, L{Light::orangeBlink, "off"}}}));
// A value no enumerator carries, standing in for one that is missing.
static_assert(!namesEveryEnumeratorOnce<Light, 5>(
    {{L{Light::system, "system"}, L{Light::off, "off"}, L{Light::green, "green"},
      L{Light::orange, "orange"}, L{static_cast<Light>(3), "three"}}}));
// An empty name.
static_assert(!namesEveryEnumeratorOnce<Side, 2>({{EnumName<Side>{Side::left, "left"},
                                                   EnumName<Side>{Side::right, ""}}}));

TEST(EnumNames, NamesAndParsesBothWaysExactly) {
    EXPECT_EQ(kLightNames.name(Light::orangeBlink), "orangeBlink");
    EXPECT_EQ(kLightNames.parse("orange"), Light::orange);
    for (std::string_view unknown : {"", "Orange", "orange ", " orange", "orangeblink", "3"})
        EXPECT_EQ(kLightNames.parse(unknown), std::nullopt) << '"' << unknown << '"';
    EXPECT_EQ(kLightNames.name(static_cast<Light>(3)), "");
    EXPECT_EQ(kLightNames.values(), (std::array<Light, 5>{Light::system, Light::off, Light::green,
                                                          Light::orange, Light::orangeBlink}));
}

TEST(EnumNames, FindsAValueByItsNumberOnlyWhereAnEnumeratorHasIt) {
    const std::pair<long long, std::optional<Light>> cases[] = {
        {0, Light::system}, {2, Light::green},  {3, std::nullopt},   {6, Light::orangeBlink},
        {7, std::nullopt},  {-1, std::nullopt}, {256, std::nullopt}, {258, std::nullopt}};
    for (auto [raw, expected] : cases) EXPECT_EQ(kLightNames.fromUnderlying(raw), expected) << raw;
}

// The platform's own stored and written names, as files and log readers know them.
TEST(EnumNames, PlatformNamesStayAsStored) {
    namespace defaults = platform::defaults;
    namespace log = platform::log;
    namespace desktop = platform::desktop;
    using defaults::Value;
    const std::pair<Value::Kind, std::string_view> kinds[] = {
        {Value::Kind::data, "data"},       {Value::Kind::string, "string"},
        {Value::Kind::integer, "integer"}, {Value::Kind::real, "real"},
        {Value::Kind::boolean, "boolean"}, {Value::Kind::date, "date"},
        {Value::Kind::array, "array"},     {Value::Kind::dictionary, "dictionary"}};
    ASSERT_EQ(std::size(kinds), defaults::kValueKindNames.size());
    for (auto [kind, name] : kinds) {
        EXPECT_EQ(defaults::kindName(kind), name);
        EXPECT_EQ(defaults::kValueKindNames.parse(name), kind);
    }
    EXPECT_EQ(defaults::kValueKindNames.parse("Dictionary"), std::nullopt);

    const std::pair<log::Level, std::string_view> levels[] = {{log::Level::debug, "debug"},
                                                              {log::Level::info, "info"},
                                                              {log::Level::notice, "notice"},
                                                              {log::Level::error, "error"},
                                                              {log::Level::fault, "fault"}};
    ASSERT_EQ(std::size(levels), log::kLevelNames.size());
    for (auto [level, name] : levels) EXPECT_EQ(log::levelName(level), name);

    using desktop::AssertionType;
    EXPECT_EQ(desktop::assertionTypeName(AssertionType::preventUserIdleSystemSleep),
              "PreventUserIdleSystemSleep");
    EXPECT_EQ(desktop::assertionTypeName(AssertionType::preventUserIdleDisplaySleep),
              "PreventUserIdleDisplaySleep");
}

}  // namespace
}  // namespace tw
