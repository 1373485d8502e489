/*
 * Exercises CaseEnum, the base that gives a std::variant wrapper comparison, case tests and case
 * names. Light is a small enum of its own that pins down equality, is, as, index and caseName. The
 * template then walks the name table of Light and of the charge and health enums, rebuilding a
 * case from each position and checking that its index and name lead back to the same position.
 */
#include <gtest/gtest.h>

#include "core/charge/ChargeOutlook.hpp"
#include "core/charge/ControllerState.hpp"
#include "core/history/HealthInsight.hpp"
#include "core/util/CaseEnum.hpp"

namespace tw::core {
namespace {

struct Light : CaseEnum<Light> {
    struct Off {
        bool operator==(const Off&) const = default;
    };
    struct Dim {
        int percent;
        bool operator==(const Dim&) const = default;
    };
    struct Blink {
        int percent;
        bool operator==(const Blink&) const = default;
    };
    using Case = std::variant<Off, Dim, Blink>;
    // Names are matched to the variant by position, so reordering Case means reordering this list
    // too: Blink is alternative 2 and "blink" is entry 2.
    static constexpr CaseNames<Case> caseNames{"off", "dim", "blink"};
    Case value;
    // A default-constructed variant holds its first alternative, so Light{} is Off only while Off
    // stays first in Case.
    Light() = default;
    Light(Case value) : value(std::move(value)) {}
};

TEST(CaseEnum, ComparesTheCaseAndThenItsValues) {
    EXPECT_EQ(Light{Light::Dim{30}}, Light{Light::Dim{30}});
    EXPECT_NE(Light{Light::Dim{30}}, Light{Light::Dim{31}});
    EXPECT_NE(Light{Light::Dim{30}}, Light{Light::Blink{30}}) << "same values, other case";
    EXPECT_EQ(Light{}, Light{Light::Off{}});

    Light blink{Light::Blink{5}};
    EXPECT_TRUE(blink.is<Light::Blink>());
    EXPECT_FALSE(blink.is<Light::Dim>());
    ASSERT_NE(blink.as<Light::Blink>(), nullptr);
    EXPECT_EQ(blink.as<Light::Blink>()->percent, 5);
    EXPECT_EQ(blink.as<Light::Dim>(), nullptr);
    EXPECT_EQ(blink.index(), 2u);
    EXPECT_EQ(blink.caseName(), "blink");
}

// Decoders build a case from its position in the table, so every position must give the case of
// that name, with its values zeroed.
template <class Enum>
void expectEveryPositionGivesItsCase() {
    for (std::size_t i = 0; i < Enum::caseNames.size(); ++i) {
        Enum e = Enum::caseAt(i);
        EXPECT_EQ(e.index(), i);
        EXPECT_EQ(e.caseName(), Enum::caseNames[i]);
    }
}

TEST(CaseEnum, CaseAtGivesTheCaseOfEachName) {
    expectEveryPositionGivesItsCase<Light>();
    expectEveryPositionGivesItsCase<CalibrationPhase>();
    expectEveryPositionGivesItsCase<ChargeMode>();
    expectEveryPositionGivesItsCase<ChargeStatus>();
    expectEveryPositionGivesItsCase<ChargeEvent>();
    expectEveryPositionGivesItsCase<ChargeOutlook>();
    expectEveryPositionGivesItsCase<HealthCause>();
    // The loop compares only index and name. These two lines also check the zeroed values:
    // position 1 must equal Dim{0}, not merely some Dim.
    EXPECT_EQ(Light::caseAt(1), Light{Light::Dim{0}});
    EXPECT_EQ(ChargeMode::caseAt(2), ChargeMode::discharge(0));
}

}  // namespace
}  // namespace tw::core
