/*
 * Drives the charging page through its widgets and checks where each edit ends up. The text
 * helpers are tested alone; the other tests work on a page over a model whose clock they move with
 * advance(). An edit goes from a control to the engine's settings, which are published and saved,
 * and the page then redraws from them. Tests therefore call settle() before they read widgets, and
 * compare the engine's settings, the recorded publications and the saved preferences. Settings to
 * be found at start must be stored before the model is made.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QTest>
#include <vector>

#include "PageFixture.hpp"
#include "Tidewarden/ui/dashboard/DashboardView.hpp"
#include "Tidewarden/ui/dashboard/RecommendationBar.hpp"
#include "Tidewarden/ui/dashboard/pages/ChargingPane.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Notices.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::dashboard {
namespace {

using tw::testing::child;

using core::CalibrationSchedule;
using core::ChargeSettings;
using model::SettingAnchor;

// These helpers need neither a page nor a model, so this is a plain TEST without the fixture.
TEST(ChargingPaneTexts, LimitAlertAndPercentages) {
    struct Case {
        int stored;
        bool alert;
    };
    // The alert turns off between 49 and 50. The stored values 10 and 130 lie outside the slider's
    // 20 to 100, and the helper must still answer for them.
    const Case cases[] = {{10, true},  {20, true},  {49, true},
                          {50, false}, {80, false}, {130, false}};
    for (const Case& c : cases) EXPECT_EQ(showsLowLimitAlert(c.stored), c.alert) << c.stored;
    EXPECT_EQ(chargeLimitText(80), QStringLiteral("80%"));
    EXPECT_EQ(driftLevelText(5), QStringLiteral("5%"));
    EXPECT_EQ(temperatureText(35), QStringLiteral("35 °C"));

    // With no battery reading there is no sentence at all, rather than one with a zero in it.
    EXPECT_FALSE(hardwarePercentDetail(std::nullopt));
    core::BatterySnapshot snapshot;
    snapshot.percent = 80;
    // The two figures are formatted differently: the system's percentage is a whole number, the
    // battery's own is rounded to one decimal, so 79.64 reads as 79.6.
    snapshot.rawPercent = 79.64;
    EXPECT_EQ(hardwarePercentDetail(snapshot),
              QStringLiteral("macOS shows 80%, the battery itself reports 79.6%."));

    EXPECT_EQ(lastCalibrationText(std::nullopt, QLocale::c()), QStringLiteral("Never"));
    // The wording of the date depends on locale and time zone, so just the year is checked. The
    // moment lies far from a new year, and no zone can move it into another one.
    const QString dated =
        lastCalibrationText(dateFromUnixSeconds(1781520420.0), QLocale(QLocale::English));
    EXPECT_TRUE(dated.contains(QStringLiteral("2026"))) << dated.toStdString();
}

// Holds one page per test and records what the engine publishes after the page was built. The
// model, the navigation and the executor belong to the base class, so they are destroyed after the
// page that refers to them.
class ChargingPaneTest : public testing::PageTest {
  protected:
    // The page over a started model, shown, with its outlines waiting on the model's clock.
    ChargingPane& page() {
        // The page is built on the first call and reused afterwards. Whatever it must find at
        // construction, such as stored settings or a model that has not started, has to be
        // prepared before that call.
        if (!page_) {
            // A model the test made itself is taken as it is, even if it was never started;
            // otherwise a started one with default settings is made here.
            if (!model) makeAndStart();
            page_ = std::make_unique<ChargingPane>(
                *model, navigation, [this](double seconds, std::function<void()> job) {
                    // Delayed jobs go to the test's executor instead of a real timer, so advance()
                    // decides when an outline goes out.
                    executor.postAfter(seconds, std::move(job));
                });
            page_->resize(720, 1400);
            page_->show();
            // The page settles before the subscription below begins, so `publishes` says nothing
            // about writes made while the page was being built.
            settle();
            // From here on, every settings change the engine publishes is recorded.
            published_ = model->engine().settings().subscribe(
                [this](const ChargeSettings& s) { publishes.push_back(s); });
        }
        return *page_;
    }
    // Stores `edit` of the default settings as a user's earlier run would have left them.
    void storeSettings(const std::function<void(ChargeSettings&)>& edit) {
        // Starts from the defaults, so `edit` names just the fields that matter to the test. Call
        // this before makeAndStart(), because the model has to find the values when it starts.
        ChargeSettings stored;
        edit(stored);
        store(model::PreferenceKey::chargeSettings, stored);
    }
    const ChargeSettings& settings() { return model->engine().settings().get(); }
    // The settings saved under "chargeSettings", none when nothing was saved.
    std::optional<ChargeSettings> saved() {
        return stored<ChargeSettings>(model::PreferenceKey::chargeSettings);
    }
    // The x of a limit on the slider: 20 sits 9 pixels from the left edge and 100 sits 9 from the
    // right. On a slider 418 wide the track is 400, so 65 gives 9 + 45 / 80 * 400 = 234 and 80
    // gives 309. One percent is then 5 pixels, and rounding to a whole pixel cannot reach the
    // neighbouring value. The width comes from the shown page, which this call builds if need be.
    int sliderX(int value) {
        const int width = child<design::BrimSlider>(page(), "limitSlider")->width();
        return static_cast<int>(std::lround(9 + (value - 20) / 80.0 * (width - 18)));
    }

    std::unique_ptr<ChargingPane> page_;
    // The callback captures the fixture, so the subscription is a member and ends with it.
    platform::observe::Subscription published_;
    // Oldest first. Tests that change settings as preparation clear this before the action they
    // measure.
    std::vector<ChargeSettings> publishes;
};

// Follows one drag from press to release. Meanwhile the value lives in the page's draft, which the
// label shows; the release drops the draft and sends a single change to the engine.
TEST_F(ChargingPaneTest, DraggingEightyToSixtyFiveCommitsOnce) {
    auto& p = page();
    design::BrimSlider* slider = child<design::BrimSlider>(p, "limitSlider");
    const int y = slider->height() / 2;
    EXPECT_EQ(child<design::TextLine>(p, "limitLabel")->text(), QStringLiteral("80%"));
    // The press lands on 80, the limit already in force, so the drag begins at the handle.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(sliderX(80), y));
    // The path dips to 40, which would raise the alert if it were stored, and ends at 65, the one
    // value that may be committed.
    for (int value : {75, 40, 65}) {
        QTest::mouseMove(slider, QPoint(sliderX(value), y));
        settle();
        EXPECT_EQ(p.draft(), value);
        EXPECT_EQ(child<design::TextLine>(p, "limitLabel")->text(), chargeLimitText(value));
        // A draft below 50 is not a stored limit: no alert yet.
        EXPECT_TRUE(child<design::InlineAlert>(p, "lowLimitAlert")->isHidden()) << value;
    }
    EXPECT_TRUE(publishes.empty()) << "nothing reaches the model during the drag";
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(sliderX(65), y));
    // Checked before settle(): the draft ends with the release itself and does not wait for the
    // engine to publish.
    EXPECT_FALSE(p.draft());
    settle();
    // An ASSERT, because the next line reads the first element.
    ASSERT_EQ(publishes.size(), 1u);
    EXPECT_EQ(publishes[0].chargeLimit, 65);
    // Nothing was stored beforehand, so the defaults with a limit of 65 describe the whole
    // expected state.
    ChargeSettings expected;
    expected.chargeLimit = 65;
    EXPECT_EQ(settings(), expected) << "the limit is the only field that changed";
    EXPECT_EQ(child<design::TextLine>(p, "limitLabel")->text(), QStringLiteral("65%"));
    EXPECT_EQ(slider->value(), 65);
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->chargeLimit, 65);
}

// All steps run on the same page, so the alert has to come and go: hidden at 50, shown at 49,
// still shown at 20, hidden again at 80.
TEST_F(ChargingPaneTest, AlertShowsOnlyOnceALowLimitIsStored) {
    auto& p = page();
    struct Step {
        int commit;
        bool alert;
    };
    for (const Step& step : {Step{50, false}, Step{49, true}, Step{20, true}, Step{80, false}}) {
        // Emits the slider's signal directly. This skips the mouse and the draft and tests what a
        // committed value does.
        Q_EMIT child<design::BrimSlider>(p, "limitSlider")->committed(step.commit);
        // Before the engine has published, the page still shows the old state.
        settle();
        EXPECT_EQ(settings().chargeLimit, step.commit);
        EXPECT_EQ(!child<design::InlineAlert>(p, "lowLimitAlert")->isHidden(), step.alert)
            << step.commit;
    }
}

// A stored limit below the slider's minimum is clamped for display only. The slider and label say
// 20 while the engine and the saved settings keep 10.
TEST_F(ChargingPaneTest, StoredLimitOfTenShowsTwentyAndWritesNothing) {
    storeSettings([](ChargeSettings& s) { s.chargeLimit = 10; });
    makeAndStart();
    ASSERT_EQ(settings().chargeLimit, 10);
    auto& p = page();
    // A minute on the model's clock gives delayed work the chance to run, so a late write of the
    // clamped 20 would show up below.
    advance(60);
    settle();
    EXPECT_EQ(child<design::BrimSlider>(p, "limitSlider")->value(), 20);
    EXPECT_EQ(child<design::TextLine>(p, "limitLabel")->text(), QStringLiteral("20%"));
    EXPECT_FALSE(child<design::InlineAlert>(p, "lowLimitAlert")->isHidden());
    // Recording starts after the page is built, so an empty list alone would miss a write during
    // construction. The engine's value and the saved one are checked as well.
    EXPECT_TRUE(publishes.empty());
    EXPECT_EQ(settings().chargeLimit, 10);
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->chargeLimit, 10);
}

// Each switch changes its own field of the engine's settings as they are at the click, even
// when they changed since the page last drew them.
TEST_F(ChargingPaneTest, EachSwitchWritesOnlyItsFieldOverTheCurrentSettings) {
    auto& p = page();
    struct Case {
        const char* name;
        design::ToggleRow* row;
        // A pointer to member lets the loop read and flip the field that belongs to the row, then
        // compare the settings as a whole.
        bool ChargeSettings::*field;
    };
    const Case cases[] = {
        {"drift", child<design::ToggleRow>(p, "driftRow"), &ChargeSettings::sailingEnabled},
        {"heat guard", child<design::ToggleRow>(p, "heatRow"),
         &ChargeSettings::heatProtectionEnabled},
        {"automatic discharge", child<design::ToggleRow>(p, "autoDischargeRow"),
         &ChargeSettings::automaticDischarge},
        {"hardware percentage", child<design::ToggleRow>(p, "hardwarePercentRow"),
         &ChargeSettings::useHardwarePercentage},
        {"stop when sleeping", child<design::ToggleRow>(p, "stopWhenSleepingRow"),
         &ChargeSettings::stopChargingWhenSleeping},
        {"awake until the limit", child<design::ToggleRow>(p, "awakeUntilLimitRow"),
         &ChargeSettings::disableSleepUntilLimit},
        {"keep the limit", child<design::ToggleRow>(p, "keepLimitRow"),
         &ChargeSettings::keepLimitWhenClosed},
    };
    // Raised before each click, so the first case runs with 71 and the seventh with 77. The page
    // is thus behind the engine every time, not just in the first round.
    int limit = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Someone else changes the limit; the page has not drawn it yet.
        run(model->chargeActions().applyChargeLimit(++limit));
        // Copied after the limit changed and before the click. A page that wrote back the settings
        // it last drew would restore the older limit and fail the comparison below.
        ChargeSettings before = settings();
        ASSERT_EQ(before.chargeLimit, limit);
        // Read from the settings rather than assumed, so the test holds whatever the field's
        // default is.
        const bool was = before.*c.field;
        c.row->toggle()->click();
        settle();
        ChargeSettings expected = before;
        expected.*c.field = !was;
        EXPECT_EQ(settings(), expected);
        EXPECT_EQ(c.row->toggle()->isChecked(), !was);
    }
}

// Filling controls from the model can make them signal as if the user had touched them. Such
// signals must not become writes, or a redraw would publish settings again.
TEST_F(ChargingPaneTest, SyncingFromTheModelWritesNothingBack) {
    auto& p = page();
    ChargeSettings changed = settings();
    changed.sailingEnabled = true;
    changed.sailingLevel = 12;
    changed.heatProtectionEnabled = true;
    changed.maxTemperatureC = 41;
    changed.calibrationSchedule = CalibrationSchedule::biweekly;
    changed.afterMacOSCalibration = core::AfterMacOSCalibration::doNothing;
    changed.keepLimitWhenClosed = true;
    // The page already exists, so these values reach it as a change from the engine, not through
    // its construction.
    run(model->chargeActions().updateSettings(tw::testing::replacedBy(changed)));
    settle();
    // Drops the publication of the update above. What is recorded from here can come only from the
    // page.
    publishes.clear();
    p.sync();
    settle();
    EXPECT_TRUE(publishes.empty());
    EXPECT_TRUE(child<design::ToggleRow>(p, "driftRow")->toggle()->isChecked());
    EXPECT_EQ(child<dashboard::ValueStepper>(p, "driftLevel")->label()->text(),
              QStringLiteral("12%"));
    EXPECT_EQ(child<dashboard::ValueStepper>(p, "maxTemperature")->label()->text(),
              QStringLiteral("41 °C"));
    // The picker carries its choice as a QVariant holding the enum's integer, hence the casts on
    // both sides.
    EXPECT_EQ(child<design::BrimSegmented>(p, "schedulePicker")->selection().toInt(),
              int(CalibrationSchedule::biweekly));
    EXPECT_EQ(child<design::BrimSegmented>(p, "afterMacOSPicker")->selection().toInt(),
              int(core::AfterMacOSCalibration::doNothing));
    EXPECT_TRUE(child<design::ToggleRow>(p, "keepLimitRow")->toggle()->isChecked());
}

// Temperatures run from 25 to 45 °C and drift levels from 1 to 20. A step beyond an end leaves the
// value alone and publishes nothing.
TEST_F(ChargingPaneTest, SteppersStayInRangeAndStepByOne) {
    auto& p = page();
    ChargeSettings on = settings();
    // Both features are switched on first, because the stepper of a feature that is off is
    // disabled and its buttons would do nothing.
    on.heatProtectionEnabled = true;
    on.sailingEnabled = true;
    run(model->chargeActions().updateSettings(tw::testing::replacedBy(on)));
    settle();
    struct Case {
        const char* name;
        ValueStepper* stepper;
        // The setter and getter let one loop serve both fields, although the level is an int and
        // is converted to and from double.
        std::function<void(ChargeSettings&, double)> set;
        std::function<double(const ChargeSettings&)> get;
        double from;
        int direction;
        double expected;
    };
    auto temperature = [](ChargeSettings& s, double v) { s.maxTemperatureC = v; };
    auto readTemperature = [](const ChargeSettings& s) { return s.maxTemperatureC; };
    auto level = [](ChargeSettings& s, double v) { s.sailingLevel = static_cast<int>(v); };
    auto readLevel = [](const ChargeSettings& s) { return double(s.sailingLevel); };
    // Where the start and the expected value are equal, the case sits at an end of the range; the
    // others must move by exactly one.
    const Case cases[] = {
        {"45 °C up", child<dashboard::ValueStepper>(p, "maxTemperature"), temperature,
         readTemperature, 45, +1, 45},
        {"25 °C down", child<dashboard::ValueStepper>(p, "maxTemperature"), temperature,
         readTemperature, 25, -1, 25},
        {"35 °C up", child<dashboard::ValueStepper>(p, "maxTemperature"), temperature,
         readTemperature, 35, +1, 36},
        {"35 °C down", child<dashboard::ValueStepper>(p, "maxTemperature"), temperature,
         readTemperature, 35, -1, 34},
        {"level 20 up", child<dashboard::ValueStepper>(p, "driftLevel"), level, readLevel, 20, +1,
         20},
        {"level 1 down", child<dashboard::ValueStepper>(p, "driftLevel"), level, readLevel, 1, -1,
         1},
        {"level 5 up", child<dashboard::ValueStepper>(p, "driftLevel"), level, readLevel, 5, +1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Begins with the current settings, so values left by earlier cases stay and just the
        // tested field is put at its start.
        ChargeSettings start = settings();
        c.set(start, c.from);
        run(model->chargeActions().updateSettings(tw::testing::replacedBy(start)));
        settle();
        publishes.clear();
        design::BrimButton* button = c.direction > 0
                                         ? child<design::BrimButton>(c.stepper, "incrementButton")
                                         : child<design::BrimButton>(c.stepper, "decrementButton");
        button->click();
        settle();
        EXPECT_EQ(c.get(settings()), c.expected);
        // 35 °C up ends at 36 and publishes once; 45 °C up stays at 45 and must publish nothing,
        // not the same settings again.
        EXPECT_EQ(publishes.size(), c.expected == c.from ? 0u : 1u);
        // Puts the start value back into the result, for example 36 to 35. If the settings then
        // differ from `start`, the click changed some other field.
        ChargeSettings others = settings();
        c.set(others, c.from);
        EXPECT_EQ(others, start) << "no other field moved";
    }
}

// Being greyed is a matter of display: the stepper still shows the stored 9, and the value is
// there again when the feature is turned on.
TEST_F(ChargingPaneTest, StepperOfAFeatureThatIsOffIsGreyedButKeepsItsValue) {
    auto& p = page();
    ChargeSettings s = settings();
    s.sailingEnabled = false;
    s.sailingLevel = 9;
    run(model->chargeActions().updateSettings(tw::testing::replacedBy(s)));
    settle();
    EXPECT_FALSE(child<dashboard::ValueStepper>(p, "driftLevel")->isEnabled());
    EXPECT_EQ(child<dashboard::ValueStepper>(p, "driftLevel")->label()->text(),
              QStringLiteral("9%"));
    publishes.clear();
    // Disabling a Qt widget disables its children too, so the button inside the greyed stepper
    // must not act on this click.
    child<design::BrimButton>(child<dashboard::ValueStepper>(p, "driftLevel"), "incrementButton")
        ->click();
    settle();
    EXPECT_TRUE(publishes.empty());
    child<design::ToggleRow>(p, "driftRow")->toggle()->click();
    settle();
    EXPECT_TRUE(child<dashboard::ValueStepper>(p, "driftLevel")->isEnabled());
    EXPECT_EQ(settings().sailingLevel, 9);
}

// Automatic discharge and the calibration schedule both need the charger switched off. When the
// Mac cannot do that, their controls are disabled and explain why, but keep showing and storing
// what the user chose.
TEST_F(ChargingPaneTest, AMacThatCannotSwitchItsChargerOffExplainsAndKeepsTheStoredValues) {
    storeSettings([](ChargeSettings& s) {
        s.automaticDischarge = true;
        s.calibrationSchedule = CalibrationSchedule::monthly;
    });
    makeAndStart();
    auto& p = page();
    // Changed after the page was built, so the page has to follow the value while it is open.
    model->canDischargePluggedIn.set(false);
    settle();
    const QString why = QString::fromUtf8(model::ChargeActions::cannotDischargeText.data());
    EXPECT_FALSE(child<design::ToggleRow>(p, "autoDischargeRow")->toggle()->isEnabled());
    EXPECT_TRUE(child<design::ToggleRow>(p, "autoDischargeRow")->toggle()->isChecked());
    // The detail line is a pointer that is null while there is nothing to explain, so it is
    // asserted before it is read.
    ASSERT_TRUE(child<design::ToggleRow>(p, "autoDischargeRow")->detailText());
    EXPECT_EQ(child<design::ToggleRow>(p, "autoDischargeRow")->detailText()->text(), why);
    EXPECT_FALSE(child<design::BrimSegmented>(p, "schedulePicker")->isEnabled());
    ASSERT_TRUE(child<design::SettingRow>(p, "scheduleRow")->detailText());
    EXPECT_EQ(child<design::SettingRow>(p, "scheduleRow")->detailText()->text(), why);
    EXPECT_TRUE(child<design::BrimSegmented>(p, "afterMacOSPicker")->isEnabled());
    // A click on the disabled toggle must not clear the stored choice.
    child<design::ToggleRow>(p, "autoDischargeRow")->toggle()->click();
    settle();
    EXPECT_TRUE(settings().automaticDischarge);
    EXPECT_EQ(settings().calibrationSchedule, CalibrationSchedule::monthly);

    // Once the ability is back, the explanations must disappear, not just the disabled state.
    model->canDischargePluggedIn.set(true);
    settle();
    EXPECT_TRUE(child<design::ToggleRow>(p, "autoDischargeRow")->toggle()->isEnabled());
    EXPECT_FALSE(child<design::ToggleRow>(p, "autoDischargeRow")->detailText());
    EXPECT_FALSE(child<design::SettingRow>(p, "scheduleRow")->detailText());
}

// Choosing a schedule when there was none records the current time as the last attempt. Moving
// from one schedule to another keeps that time.
TEST_F(ChargingPaneTest, TurningOnAScheduleStampsTheAttemptOnlyFromNever) {
    auto& p = page();
    advance(100);
    // Taken just before the pick. settle() does not move the clock here, so the stamp can be
    // compared for equality.
    const Date first = executor.now();
    Q_EMIT child<design::BrimSegmented>(p, "schedulePicker")
        ->picked(QVariant(int(CalibrationSchedule::monthly)));
    settle();
    EXPECT_EQ(settings().calibrationSchedule, CalibrationSchedule::monthly);
    EXPECT_EQ(settings().lastCalibrationAttempt, first);
    // Moves the clock on, so a second stamp would differ from `first` by 100 seconds and be
    // noticed.
    advance(100);
    Q_EMIT child<design::BrimSegmented>(p, "schedulePicker")
        ->picked(QVariant(int(CalibrationSchedule::biweekly)));
    settle();
    EXPECT_EQ(settings().calibrationSchedule, CalibrationSchedule::biweekly);
    EXPECT_EQ(settings().lastCalibrationAttempt, first);
}

TEST_F(ChargingPaneTest, HardwarePercentRowAndLastCalibrationFollowTheEngine) {
    make();  // not started: no reading yet
    // The model exists already, so page() does not start it and the page is built without a
    // battery reading.
    auto& p = page();
    EXPECT_EQ(child<design::TextLine>(p, "lastCalibration")->text(), QStringLiteral("Never"));
    ASSERT_FALSE(model->engine().snapshot().get());
    EXPECT_FALSE(child<design::ToggleRow>(p, "hardwarePercentRow")->detailText());

    core::BatterySnapshot snapshot = tw::testing::ScriptedBatteryReader::pluggedIn(80);
    snapshot.rawPercent = 79.64;
    // Set before start(), so the first reading the engine takes is this one, with its fractional
    // percentage.
    reader->current = snapshot;
    model->start();
    settle();
    ASSERT_TRUE(model->engine().snapshot().get());
    ASSERT_TRUE(child<design::ToggleRow>(p, "hardwarePercentRow")->detailText());
    EXPECT_EQ(child<design::ToggleRow>(p, "hardwarePercentRow")->detailText()->text(),
              QStringLiteral("macOS shows 80%, the battery itself reports 79.6%."));
}

// An anchor links a setting to a card in two ways: the card carries the anchor's raw value as a
// property, and the page returns an outline for it. Setting the navigation's focus lights that
// outline and no other.
TEST_F(ChargingPaneTest, OnlyTheAnchoredCardsCarryOutlines) {
    auto& p = page();
    const std::pair<SettingAnchor, design::BrimCard*> anchored[] = {
        {SettingAnchor::chargeLimit, child<design::BrimCard>(p, "limitCard")},
        {SettingAnchor::sailing, child<design::BrimCard>(p, "driftCard")},
        {SettingAnchor::heatProtection, child<design::BrimCard>(p, "heatCard")},
        {SettingAnchor::discharge, child<design::BrimCard>(p, "dischargeCard")},
        {SettingAnchor::calibration, child<design::BrimCard>(p, "calibrationCard")},
    };
    for (const auto& [anchor, card] : anchored) {
        EXPECT_EQ(card->property(dashboard::kSettingAnchorProperty).toString().toStdString(),
                  model::rawValue(anchor));
        // Asserted here because the loop further down dereferences the outline of each of these
        // anchors.
        ASSERT_NE(p.focusTarget(anchor), nullptr);
    }
    // The sleep card has no anchor; a property that was never set comes back as an invalid
    // QVariant.
    EXPECT_FALSE(child<design::BrimCard>(p, "sleepCard")
                     ->property(dashboard::kSettingAnchorProperty)
                     .isValid());

    navigation.focus.set(SettingAnchor::heatProtection);
    settle();
    for (const auto& [anchor, card] : anchored) {
        EXPECT_EQ(p.focusTarget(anchor)->isLit(), anchor == SettingAnchor::heatProtection)
            << model::rawValue(anchor);
    }
    // The outline of the top card still has its room inside the page.
    EXPECT_TRUE(p.rect().contains(p.focusTarget(SettingAnchor::chargeLimit)->outlineRect()));
    // Two seconds on the model's clock are enough for the outline to go out and for the
    // navigation's focus to be emptied.
    advance(2);
    settle();
    EXPECT_FALSE(p.focusTarget(SettingAnchor::heatProtection)->isLit());
    EXPECT_EQ(navigation.focus.get(), std::nullopt);
}

// The whole road of a suggestion: "Show me" on the overview switches the dashboard to this page,
// which is built after the focus was set, and the card the suggestion names lights and clears.
TEST_F(ChargingPaneTest, ShowMeOnAnotherPageLightsTheCardOfTheNewPage) {
    // Does not use page(): the dashboard view builds its own page through the factory below, and
    // the fixture's page stays null.
    makeAndStart();
    dashboard::DashboardPlaces places;
    places.pages[model::DashboardSection::charging] = [this] {
        return new ChargingPane(*model, navigation, [this](double seconds, auto job) {
            executor.postAfter(seconds, std::move(job));
        });
    };
    dashboard::DashboardView view(navigation, places);
    view.show();
    // The bar and the view share one navigation object, which is how a request made in the bar
    // reaches the view.
    dashboard::RecommendationBar bar({*model, navigation, router}, false);
    model->advice().recommendation.set(core::Recommendation::automaticDischarge);
    QCoreApplication::processEvents();
    settle();
    // Confirms that the overview is showing, so the charging page has yet to be opened when the
    // suggestion is followed.
    ASSERT_EQ(view.shownSection(), model::DashboardSection::overview);

    bar.showMe();
    settle();
    // The cast yields null if the view shows some other page, and the assertion then stops the
    // test before the outlines are read.
    auto* page = dynamic_cast<ChargingPane*>(view.content()->page());
    ASSERT_NE(page, nullptr);
    // Goes through the full list of anchors, so the page must have an outline for each, and a
    // second one lit by mistake would be caught.
    for (SettingAnchor anchor : model::kAllSettingAnchors) {
        EXPECT_EQ(page->focusTarget(anchor)->isLit(), anchor == SettingAnchor::discharge)
            << model::rawValue(anchor);
    }
    advance(2);
    settle();
    EXPECT_FALSE(page->focusTarget(SettingAnchor::discharge)->isLit());
    EXPECT_EQ(navigation.focus.get(), std::nullopt);
}

}  // namespace
}  // namespace tw::dashboard
