/*
 * Checks how choices for the MagSafe light become charge settings. The first tests cover the pure
 * edit function and the list of offered colours. The others drive the picker's controls over a
 * started model and follow a choice through the engine's settings, the stored copy and back to the
 * controls. The behaviour decides which colour rows are visible, but hiding a row does not clear
 * its colour.
 */
#include <gtest/gtest.h>

#include "PageFixture.hpp"
#include "Tidewarden/ui/dashboard/pages/MagSafeLEDPicker.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::dashboard {
namespace {

using tw::testing::child;

using core::ChargeSettings;
using core::LEDBehavior;
using shared::MagSafeLEDMode;

// Each control edits its own field and nothing else; a value the control never offers (the
// macOS colour) changes nothing.
TEST(MagSafeLEDChoice, EditsOnlyItsOwnField) {
    ChargeSettings base;
    // A limit set by the test makes the comparison stricter: an edit that returned fresh settings
    // instead of a changed copy would lose the 72 and fail.
    base.chargeLimit = 72;
    struct Case {
        LEDField field;
        int value;
        ChargeSettings expected;
    };
    // Copies base and applies one edit, so each expected value differs from base in that field
    // alone.
    auto with = [&](auto edit) {
        ChargeSettings s = base;
        edit(s);
        return s;
    };
    const Case cases[] = {
        {LEDField::holdingLight, int(MagSafeLEDMode::off),
         with([](ChargeSettings& s) { s.holdingLight = MagSafeLEDMode::off; })},
        {LEDField::chargingLight, int(MagSafeLEDMode::orangeBlink),
         with([](ChargeSettings& s) { s.chargingLight = MagSafeLEDMode::orangeBlink; })},
        {LEDField::dischargingLight, int(MagSafeLEDMode::orange),
         with([](ChargeSettings& s) { s.dischargingLight = MagSafeLEDMode::orange; })},
        {LEDField::manualColour, int(MagSafeLEDMode::orangeBlink),
         with([](ChargeSettings& s) { s.manualLED = MagSafeLEDMode::orangeBlink; })},
        {LEDField::behavior, int(LEDBehavior::alwaysOff),
         with([](ChargeSettings& s) { s.ledBehavior = LEDBehavior::alwaysOff; })},
        {LEDField::holdingLight, int(MagSafeLEDMode::system), base},
        {LEDField::manualColour, 99, base},
        {LEDField::behavior, 99, base},
    };
    // The last three cases expect base itself: the system light is a real mode but not one of the
    // offered colours, and 99 is no valid value for either field.
    for (const Case& c : cases) {
        EXPECT_EQ(withLEDChoice(base, c.field, c.value), c.expected)
            << "field " << int(c.field) << " value " << c.value;
    }
}

TEST(MagSafeLEDChoice, ColoursNeverOfferTheMacOSLight) {
    std::vector<int> bytes;
    for (const auto& [mode, label] : kLEDColourOptions) {
        EXPECT_NE(mode, MagSafeLEDMode::system) << label;
        bytes.push_back(int(mode));
    }
    // Fixes the numeric values as well as the order of the choices, so renumbering the modes or
    // rearranging the options fails here.
    EXPECT_EQ(bytes, (std::vector<int>{2, 4, 6, 1}));
}

class MagSafeLEDPickerTest : public testing::PageTest {
  protected:
    // Starts the model and builds the picker on the first call; later calls return the same one,
    // so references stay valid until a test resets it.
    MagSafeLEDPicker& picker() {
        if (!picker_) {
            makeAndStart();
            picker_ = std::make_unique<MagSafeLEDPicker>(*model);
            picker_->show();
            settle();
        }
        return *picker_;
    }
    // Acts as a user's pick and then waits, so the settings and the controls can be read straight
    // afterwards.
    void pick(design::BrimSegmented* control, int value) {
        Q_EMIT control->picked(QVariant(value));
        settle();
    }
    // Returns a reference to the current settings; a test that needs the earlier state must take a
    // copy.
    const ChargeSettings& settings() { return model->engine().settings().get(); }
    std::unique_ptr<MagSafeLEDPicker> picker_;
};

// The numbered controls stand for charging (0), holding (1) and discharging (2), which start as
// orange, green and green. The fixed colour is hidden because it belongs to the manual behaviour.
TEST_F(MagSafeLEDPickerTest, DefaultsShowChargeStateWithItsThreeColours) {
    auto& p = picker();
    EXPECT_EQ(child<design::BrimSegmented>(p, "behaviourControl")->selection().toInt(),
              int(LEDBehavior::indicateState));
    EXPECT_TRUE(child<QWidget>(p, "stateRows")->isVisible());
    EXPECT_FALSE(child<QWidget>(p, "fixedColourArea")->isVisible());
    EXPECT_EQ(child<design::BrimSegmented>(p, "stateControl0")->selection().toInt(),
              int(MagSafeLEDMode::orange));
    EXPECT_EQ(child<design::BrimSegmented>(p, "stateControl1")->selection().toInt(),
              int(MagSafeLEDMode::green));
    EXPECT_EQ(child<design::BrimSegmented>(p, "stateControl2")->selection().toInt(),
              int(MagSafeLEDMode::green));
}

TEST_F(MagSafeLEDPickerTest, ChoicesStoreOneFieldAndTheControlsFollow) {
    auto& p = picker();
    // A copy, not a reference, since the picks below change the settings.
    const ChargeSettings before = settings();

    pick(child<design::BrimSegmented>(p, "behaviourControl"), int(LEDBehavior::manual));
    EXPECT_EQ(settings().ledBehavior, LEDBehavior::manual);
    EXPECT_TRUE(child<QWidget>(p, "fixedColourArea")->isVisible());
    EXPECT_FALSE(child<QWidget>(p, "stateRows")->isVisible());
    EXPECT_EQ(child<design::BrimSegmented>(p, "fixedColourControl")->selection().toInt(),
              int(MagSafeLEDMode::green));

    pick(child<design::BrimSegmented>(p, "fixedColourControl"), int(MagSafeLEDMode::orangeBlink));
    // Built from the copy plus both picks, so the comparison shows that the second pick kept the
    // first and that nothing else moved.
    ChargeSettings expected = before;
    expected.ledBehavior = LEDBehavior::manual;
    expected.manualLED = MagSafeLEDMode::orangeBlink;
    EXPECT_EQ(settings(), expected);
    // The choice must reach the stored preferences too, or it would be lost with the model.
    auto saved = stored<ChargeSettings>(model::PreferenceKey::chargeSettings);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, expected);

    pick(child<design::BrimSegmented>(p, "behaviourControl"), int(LEDBehavior::alwaysOff));
    EXPECT_FALSE(child<QWidget>(p, "fixedColourArea")->isVisible());
    EXPECT_FALSE(child<QWidget>(p, "stateRows")->isVisible());
}

TEST_F(MagSafeLEDPickerTest, HiddenColoursAreKeptForALaterReturn) {
    auto& p = picker();
    // Control 1 writes the holding light; the two checks after it make sure that its neighbours
    // keep their colours.
    pick(child<design::BrimSegmented>(p, "stateControl1"), int(MagSafeLEDMode::off));
    EXPECT_EQ(settings().holdingLight, MagSafeLEDMode::off);
    EXPECT_EQ(settings().chargingLight, MagSafeLEDMode::orange);
    EXPECT_EQ(settings().dischargingLight, MagSafeLEDMode::green);

    pick(child<design::BrimSegmented>(p, "behaviourControl"), int(LEDBehavior::system));
    EXPECT_FALSE(child<QWidget>(p, "stateRows")->isVisible());
    // Going to the system behaviour and back must show the rows with "off" still chosen for
    // control 1, not with the default green.
    pick(child<design::BrimSegmented>(p, "behaviourControl"), int(LEDBehavior::indicateState));
    EXPECT_TRUE(child<QWidget>(p, "stateRows")->isVisible());
    EXPECT_EQ(child<design::BrimSegmented>(p, "stateControl1")->selection().toInt(),
              int(MagSafeLEDMode::off));
}

// The update is the model's: a picker closed right after the click still gets it stored.
TEST_F(MagSafeLEDPickerTest, AChoiceOutlivesThePicker) {
    auto& p = picker();
    Q_EMIT child<design::BrimSegmented>(p, "stateControl2")
        ->picked(QVariant(int(MagSafeLEDMode::orange)));
    // Destroyed before settle() runs, so any work still pending from the pick has to finish
    // without the picker.
    picker_.reset();
    settle();
    EXPECT_EQ(settings().dischargingLight, MagSafeLEDMode::orange);
}

}  // namespace
}  // namespace tw::dashboard
