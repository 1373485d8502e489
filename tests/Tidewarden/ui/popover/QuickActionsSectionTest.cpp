/*
 * Covers the four quick actions from their rules up to real clicks. The first tests need no model:
 * they check the table that quickActions() returns, the stepper's colours and captions, and a
 * button's hover colours. The section tests then click buttons by index, let the engine change its
 * mode, and check that the buttons and the stepper follow. The mode can be read after pump(), but
 * widgets are read only after deliver(), which also runs Qt's pending events.
 */
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QTest>

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/ui/design/DisabledWithHelp.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Tone.hpp"
#include "Tidewarden/ui/popover/QuickActionsSection.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::popover {
namespace {

using core::CalibrationPhase;
using core::ChargeMode;
using design::Appearance;
using design::Palette;

// Fixes the appearance to light, so the comparisons do not depend on the desktop the tests run on.
QColor light(const design::Color& c) {
    return c.resolve(Appearance::light);
}

// The arrays share one order: top-up, discharge, pause, calibrate. A Mac that cannot discharge
// loses the second and fourth actions, except the one that is running: with Discharge{60} the
// second reads "Stop" and stays enabled, while the fourth is still disabled. Without that
// exception the user could not end what is already under way.
TEST(QuickActionRules, TitlesActiveAndDisabledPerModeAndMac) {
    struct Case {
        const char* name;
        ChargeMode mode;
        bool canDischarge;
        std::array<const char*, 4> titles;
        std::array<bool, 4> active;
        std::array<bool, 4> disabled;
    };
    const Case cases[] = {
        {"normal",
         {ChargeMode::Normal{}},
         true,
         {"Full Sail", "Discharge", "Pause", "Calibrate"},
         {false, false, false, false},
         {false, false, false, false}},
        {"top-up",
         {ChargeMode::TopUp{}},
         true,
         {"Stop", "Discharge", "Pause", "Calibrate"},
         {true, false, false, false},
         {false, false, false, false}},
        {"cannot discharge, normal",
         {ChargeMode::Normal{}},
         false,
         {"Full Sail", "Discharge", "Pause", "Calibrate"},
         {false, false, false, false},
         {false, true, false, true}},
        {"a running discharge can always be stopped",
         {ChargeMode::Discharge{60}},
         false,
         {"Full Sail", "Stop", "Pause", "Calibrate"},
         {false, true, false, false},
         {false, false, false, true}},
        {"a running calibration can always be stopped",
         {ChargeMode::Calibration{CalibrationPhase::dischargeToLow()}},
         false,
         {"Full Sail", "Discharge", "Pause", "Stop"},
         {false, false, false, true},
         {false, true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto actions = quickActions(c.mode, c.canDischarge);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(actions[i].title, c.titles[i]) << i;
            EXPECT_EQ(actions[i].active, c.active[i]) << i;
            EXPECT_EQ(actions[i].disabled, c.disabled[i]) << i;
        }
    }
}

TEST(CalibrationStepperTest, DotsConnectorsAndCaption) {
    testing::qtApplication();
    const auto accent = light(Palette::accent());
    const auto purple = light(design::Tone(design::Tone::processing).solid());
    const auto grey = light(Palette::divider());

    // Steps before the current one are accent, the current one is purple and later ones are grey.
    // A connector turns accent only when the step on its left is done, so at step 2 just the first
    // of the four is coloured.
    CalibrationStepper hold(CalibrationPhase::holdFull(dateFromUnixSeconds(0)));
    EXPECT_EQ(hold.step(), 2);
    EXPECT_EQ(hold.caption(), QString::fromUtf8("Step 2 of 5 · Holding at 100% for 1 hour"));
    const std::array<QColor, 5> holdDots = {accent, purple, grey, grey, grey};
    const std::array<QColor, 4> holdLinks = {accent, grey, grey, grey};
    // Steps count from 1 and the arrays from 0, hence n - 1; there is one connector fewer than
    // there are dots.
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(light(hold.dotColor(n)), holdDots[n - 1]) << n;
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(light(hold.connectorColor(n)), holdLinks[n - 1]) << n;

    // The same widget moves on to the last phase, so the step, colours and caption must all be
    // worked out again and not kept from construction.
    hold.setPhase(CalibrationPhase::returnToLimit());
    EXPECT_EQ(hold.step(), 5);
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(light(hold.dotColor(n)), accent) << n;
        EXPECT_EQ(light(hold.connectorColor(n)), accent) << n;
    }
    EXPECT_EQ(light(hold.dotColor(5)), purple);
    EXPECT_EQ(hold.caption(), QString::fromUtf8("Step 5 of 5 · Returning to your limit"));
}

TEST(QuickActionTest, HoverDarkensOnlyAnInactiveButton) {
    testing::qtApplication();
    QuickAction idle(QStringLiteral("Pause"), "pause.fill", false);
    QuickAction running(QStringLiteral("Stop"), "arrow.up.to.line", true);
    for (auto* button : {&idle, &running}) {
        // Sending the event straight to the button gives a hover without a shown window or a real
        // pointer.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(button, &enter);
    }
    EXPECT_EQ(light(idle.plateColor()), light(Palette::fillPressed()));
    // The active button got the same enter event, yet its plate keeps the soft accent colour.
    EXPECT_EQ(light(running.plateColor()), light(Palette::accentSoft()));
    EXPECT_EQ(light(running.foregroundColor()), QColor(0x04, 0x66, 0xC8));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&idle, &leave);
    EXPECT_EQ(light(idle.plateColor()), light(Palette::fill()));
}

class QuickActionsSectionTest : public model::AppModelTest {
  protected:
    QuickActionsSectionTest() { testing::qtApplication(); }
    // The section is built on *model, so it is destroyed here, before the base fixture that
    // provides the model.
    ~QuickActionsSectionTest() override { section.reset(); }

    // Needs a model already made by make() or makeAndStart(), and replaces any section from an
    // earlier call.
    QuickActionsSection& makeSection() {
        section = std::make_unique<QuickActionsSection>(*model);
        return *section;
    }
    void deliver() {
        pump();
        QCoreApplication::processEvents();
    }
    const ChargeMode& mode() { return model->engine().state().get().mode; }

    std::unique_ptr<QuickActionsSection> section;
};

TEST_F(QuickActionsSectionTest, FullSailTurnsIntoStopAndStopsIt) {
    reader->current = testing::ScriptedBatteryReader::pluggedIn(64);
    makeAndStart();
    makeSection();
    EXPECT_EQ(section->stepper(), nullptr);

    QTest::mouseClick(section->action(0), Qt::LeftButton);
    pump();
    ASSERT_TRUE(mode().is<ChargeMode::TopUp>());
    // The engine's mode has already changed; this lets the section redraw its buttons from it.
    deliver();
    EXPECT_EQ(section->action(0)->text(), "Stop");
    EXPECT_TRUE(section->action(0)->isActive());
    EXPECT_EQ(section->action(1)->text(), "Discharge");

    // The same button now ends the top-up, so its click has to act on the current mode and not on
    // the title it started with.
    QTest::mouseClick(section->action(0), Qt::LeftButton);
    pump();
    EXPECT_TRUE(mode().is<ChargeMode::Normal>());
}

TEST_F(QuickActionsSectionTest, CalibrationShowsTheStepperUntilStopped) {
    reader->current = testing::ScriptedBatteryReader::pluggedIn(64);
    makeAndStart();
    makeSection();
    QTest::mouseClick(section->action(3), Qt::LeftButton);
    pump();
    ASSERT_TRUE(mode().is<ChargeMode::Calibration>());
    deliver();
    // The stepper exists only during a calibration, so it is checked for null before use, and must
    // be gone again after the stop.
    ASSERT_NE(section->stepper(), nullptr);
    EXPECT_EQ(section->stepper()->step(), 1);
    EXPECT_EQ(section->action(3)->text(), "Stop");

    QTest::mouseClick(section->action(3), Qt::LeftButton);
    pump();
    deliver();
    EXPECT_TRUE(mode().is<ChargeMode::Normal>());
    EXPECT_EQ(section->stepper(), nullptr);
}

TEST_F(QuickActionsSectionTest, AMacThatCannotDischargeDimsDischargeAndCalibrate) {
    reader->current = testing::ScriptedBatteryReader::pluggedIn(64);
    makeAndStart();
    model->canDischargePluggedIn.set(false);
    makeSection();
    // Discharge and Calibrate are the two actions that need discharging while plugged in. The help
    // text is read from the place around the button, while the button itself is disabled.
    for (int i : {1, 3}) {
        EXPECT_TRUE(section->place(i)->isShownDisabled()) << i;
        EXPECT_FALSE(section->action(i)->isEnabled()) << i;
        EXPECT_TRUE(section->place(i)->toolTip().contains(
            QString::fromUtf8(model::ChargeActions::cannotDischargeText.data(),
                              static_cast<int>(model::ChargeActions::cannotDischargeText.size()))));
    }
    EXPECT_FALSE(section->place(0)->isShownDisabled());
    // A click on the disabled button must leave the mode alone.
    QTest::mouseClick(section->action(1), Qt::LeftButton);
    pump();
    EXPECT_TRUE(mode().is<ChargeMode::Normal>());

    // Pause works: the limit becomes the level.
    QTest::mouseClick(section->action(2), Qt::LeftButton);
    // The reader reports 64, so pausing sets the charge limit to 64.
    pump();
    EXPECT_EQ(model->engine().settings().get().chargeLimit, 64);
}

}  // namespace
}  // namespace tw::popover
