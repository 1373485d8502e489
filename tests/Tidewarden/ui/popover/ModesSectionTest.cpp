/*
 * Checks the switch rows for the charging modes at two levels. The pure rule modeRows is run over
 * a table of settings and must give the right detail text and on/off state for its three rows. The
 * widget tests build a ModesSection over a model from the shared fixture, click its switches with
 * real mouse events, and read the result back from the engine's settings and from the redrawn
 * rows. Work runs in two stages, first the model's queued work and then Qt's events, so a test has
 * to call deliver() before it looks at what a row draws after a change.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/ui/design/DisabledWithHelp.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/popover/ModesSection.hpp"
#include "support/qt/NamedChild.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::popover {
namespace {

using tw::testing::child;

using design::Tone;

// A case starts from default settings and changes just the fields it is about, so the details of
// the other rows show the defaults of 5% and 35 °C.
TEST(ModeRowRules, DetailsCarryTheSettings) {
    struct Case {
        const char* name;
        std::function<void(core::ChargeSettings&)> set;
        bool canDischarge;
        std::array<const char*, 3> details;
        std::array<bool, 3> on;
    };
    const Case cases[] = {
        {"defaults",
         [](core::ChargeSettings&) {},
         true,
         {"Let it drift 5% before recharging", "Pause charging above 35 °C",
          "Drain down to the limit when above it"},
         {false, false, false}},
        {"no decimals: 37.6 rounds up",
         [](core::ChargeSettings& s) {
             // Shown as 38 °C. Cutting off the decimals would give 37 and fail the case.
             s.maxTemperatureC = 37.6;
             s.sailingLevel = 12;
             s.sailingEnabled = true;
         },
         true,
         {"Let it drift 12% before recharging", "Pause charging above 38 °C",
          "Drain down to the limit when above it"},
         {true, false, false}},
        {"a tie rounds as printf does, to even",
         [](core::ChargeSettings& s) {
             // 36.5 lies midway between two whole numbers and goes to the even one, 36. Rounding
             // halves away from zero would give 37.
             s.maxTemperatureC = 36.5;
             s.heatProtectionEnabled = true;
         },
         true,
         {"Let it drift 5% before recharging", "Pause charging above 36 °C",
          "Drain down to the limit when above it"},
         {false, true, false}},
        {"a Mac that cannot discharge shows it off whatever is stored",
         [](core::ChargeSettings& s) { s.automaticDischarge = true; },
         false,
         {"Let it drift 5% before recharging", "Pause charging above 35 °C",
          "This Mac can't switch off its charger"},
         {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::ChargeSettings settings;
        c.set(settings);
        const auto rows = modeRows(settings, c.canDischarge);
        // The index ties the three arrays together in the order modeRows returns: drift, then
        // heat, then discharge.
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(rows[i].detail, c.details[i]) << i;
            EXPECT_EQ(rows[i].isOn, c.on[i]) << i;
        }
    }
}

// Owns the section under test. The section is not built here, because a test first has to bring
// the model into the state the rows should start from.
class ModesSectionTest : public model::AppModelTest {
  protected:
    // Qt needs an application object before the first widget is created.
    ModesSectionTest() { testing::qtApplication(); }
    // The section is built over the model, so it goes first, while the base fixture still holds
    // that model.
    ~ModesSectionTest() override { section.reset(); }

    // The order matters: the pump may leave events for Qt, and those are handled in the same call.
    void deliver() {
        pump();
        QCoreApplication::processEvents();
    }
    // Clicks the middle of the drawn switch rather than of the whole toggle, then runs the model's
    // work. Qt's events are not processed, so settings can be checked right away but the drawn row
    // may still be the old one.
    void flip(ChargingMode mode) {
        auto* toggle = section->row(mode)->toggle();
        QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->switchRect().center().toPoint());
        pump();
    }
    // Returns a reference to the engine's current settings. The tests that edit them copy first
    // with auto, so nothing changes until updateSettings runs.
    const core::ChargeSettings& settings() { return model->engine().settings().get(); }

    std::unique_ptr<ModesSection> section;
};

TEST_F(ModesSectionTest, ASwitchWritesItsOneFieldIntoTheCurrentSettings) {
    makeAndStart();
    section = std::make_unique<ModesSection>(*model);
    EXPECT_EQ(section->row(ChargingMode::heatGuard)->tile()->tone(), Tone::neutral);

    // Changed after the rows were drawn: the switch must not undo it.
    auto changed = settings();
    changed.chargeLimit = 70;
    changed.sailingLevel = 9;
    run(model->chargeActions().updateSettings(tw::testing::replacedBy(changed)));

    // The row was drawn before the limit became 70 and the level 9. Writing back all the settings
    // it was drawn with would lose both numbers, so they are checked along with the switch.
    flip(ChargingMode::drift);
    EXPECT_TRUE(settings().sailingEnabled);
    EXPECT_EQ(settings().sailingLevel, 9);
    EXPECT_EQ(settings().chargeLimit, 70);

    flip(ChargingMode::heatGuard);
    // The tone belongs to the drawn row, so Qt's events must run before it is read.
    deliver();
    EXPECT_TRUE(settings().heatProtectionEnabled);
    EXPECT_EQ(section->row(ChargingMode::heatGuard)->tile()->tone(), Tone::warning);
    EXPECT_EQ(section->row(ChargingMode::drift)->tile()->tone(), Tone::neutral)
        << "Drift stays neutral either way";
    // The 9 came from the update above, not from a click, so this also shows that a row follows
    // changes made elsewhere.
    EXPECT_EQ(child<design::TextLine>(section->row(ChargingMode::drift), "detailLine")->text(),
              "Let it drift 9% before recharging");
}

// A click hands the model an edit, not the settings as they were drawn: the engine's own change
// that lands between the click and the edit's turn (the attempt of a calibration the refresh
// started) is kept.
TEST_F(ModesSectionTest, TheEnginesOwnChangeBetweenTheClickAndItsTurnSurvives) {
    makeAndStart();
    section = std::make_unique<ModesSection>(*model);
    deliver();
    // Starting without an attempt means that the one found later can come only from the
    // calibration begun below.
    ASSERT_FALSE(settings().lastCalibrationAttempt.has_value());

    platform::async::spawn(model->mainActor(), model->engine().startCalibration());
    flip(ChargingMode::drift);  // queued behind the calibration's start

    EXPECT_TRUE(settings().sailingEnabled);
    // The time is taken from the executor's own clock, which the test does not advance, so exact
    // equality holds.
    EXPECT_EQ(settings().lastCalibrationAttempt, std::optional<Date>(executor.now()));
    // What is kept in the preferences must match the engine, with the click and the attempt both
    // in it.
    EXPECT_EQ(stored<core::ChargeSettings>(model::PreferenceKey::chargeSettings), settings());
    EXPECT_TRUE(model->engine().state().get().mode.is<core::ChargeMode::Calibration>());
}

TEST_F(ModesSectionTest, AutomaticDischargeOnAMacThatCannotDischarge) {
    makeAndStart();
    auto stored = settings();
    // Stored as on before the Mac is said to be unable to discharge, so the stored value and the
    // drawn switch disagree from the start.
    stored.automaticDischarge = true;
    run(model->chargeActions().updateSettings(tw::testing::replacedBy(stored)));
    model->canDischargePluggedIn.set(false);
    section = std::make_unique<ModesSection>(*model);
    deliver();
    EXPECT_TRUE(child<design::DisabledWithHelp>(section, "dischargePlace")->isShownDisabled());
    auto* row = section->row(ChargingMode::automaticDischarge);
    EXPECT_FALSE(row->toggle()->isChecked());
    EXPECT_EQ(row->state().detail, "This Mac can't switch off its charger");
    flip(ChargingMode::automaticDischarge);
    EXPECT_TRUE(settings().automaticDischarge) << "drawing and a dead click change nothing stored";

    // Once discharge is possible, the switch shows the stored choice again without anyone setting
    // it anew.
    model->canDischargePluggedIn.set(true);
    deliver();
    EXPECT_FALSE(child<design::DisabledWithHelp>(section, "dischargePlace")->isShownDisabled());
    EXPECT_TRUE(section->row(ChargingMode::automaticDischarge)->toggle()->isChecked());
}

}  // namespace
}  // namespace tw::popover
