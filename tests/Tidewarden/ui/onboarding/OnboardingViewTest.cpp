/*
 * Covers the four-step guide from its plain lookup tables up to the whole view in a real window
 * router. The preset, status and indicator tests call functions or a single widget directly; the
 * others go through a fixture that opens the guide over a model of fakes and clicks its buttons.
 * Closing the window and opening battery settings reach the view as callbacks, which lets a test
 * count them or make them fail. Finishing only queues the preset for the model, so tests flush
 * deferred deletes and call settle() before they read the resulting settings.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <memory>
#include <string>

#include "../dashboard/pages/PageFixture.hpp"
#include "Tidewarden/app/QtApplicationHost.hpp"
#include "Tidewarden/app/QtWindowRouter.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Notices.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/onboarding/OnboardingPages.hpp"
#include "Tidewarden/ui/onboarding/OnboardingView.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::onboarding {
namespace {

using tw::testing::child;

using Preset = OnboardingView::Preset;
using model::HelperStatus;

TEST(OnboardingPresets, TitlesDescriptionsAndSymbolsInTheirOrder) {
    struct Case {
        Preset preset;
        const char* title;
        const char* description;
        const char* symbol;
    };
    const Case cases[] = {
        {Preset::pluggedIn, "Mostly plugged in",
         "Hold at 80%, sail down 5%, pause charging above 35 °C.", "desktopcomputer"},
        {Preset::balanced, "A bit of both", "Hold at 80% with normal charging below it.",
         "laptopcomputer"},
        {Preset::onTheGo, "Often on the go", "Hold at 90% so there's more charge when you leave.",
         "figure.walk"},
    };
    // The loop indexes allPresets with the case index, so a differing size has to end the test
    // here.
    ASSERT_EQ(OnboardingView::allPresets.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(OnboardingView::allPresets[i], c.preset);
        EXPECT_EQ(OnboardingView::rawValue(c.preset), c.title);
        EXPECT_EQ(OnboardingView::description(c.preset), c.description);
        EXPECT_EQ(OnboardingView::symbol(c.preset), c.symbol);
        // The title doubles as the raw value, so it has to lead back to the same preset.
        EXPECT_EQ(OnboardingView::preset(c.title), c.preset);
    }
    // Lookup is by the exact title: other capitals, a trailing space, the enumerator's name and
    // the empty string all give nullopt.
    for (const char* other : {"", "mostly plugged in", "A bit of both ", "balanced", "onTheGo"}) {
        EXPECT_EQ(OnboardingView::preset(other), std::nullopt) << other;
    }
}

TEST(OnboardingPresets, EachPresetChangesOnlyItsFields) {
    // The numbers differ from what the presets write (65 against 80 and 90, 12 against 5, 41
    // against 35), so a field that is wrongly changed or wrongly kept shows up in the comparison.
    core::ChargeSettings base;
    base.chargeLimit = 65;
    base.sailingEnabled = true;
    base.sailingLevel = 12;
    base.heatProtectionEnabled = true;
    base.maxTemperatureC = 41.0;
    base.automaticDischarge = true;
    base.keepLimitWhenClosed = true;

    struct Case {
        Preset preset;
        int limit;
        bool sailing;
        int sailingLevel;
        bool heat;
        double maxTemperature;
    };
    // Drift and Heat Guard that are already on stay on for the presets that only set the limit.
    const Case cases[] = {
        {Preset::pluggedIn, 80, true, 5, true, 35.0},
        {Preset::balanced, 80, true, 12, true, 41.0},
        {Preset::onTheGo, 90, true, 12, true, 41.0},
    };
    for (const Case& c : cases) {
        // Starting from a copy of base means the fields missing from the table, such as
        // automaticDischarge and keepLimitWhenClosed, are compared too and must come through
        // unchanged.
        core::ChargeSettings expected = base;
        expected.chargeLimit = c.limit;
        expected.sailingEnabled = c.sailing;
        expected.sailingLevel = c.sailingLevel;
        expected.heatProtectionEnabled = c.heat;
        expected.maxTemperatureC = c.maxTemperature;
        EXPECT_EQ(OnboardingView::applied(c.preset, base), expected)
            << OnboardingView::rawValue(c.preset);
    }
    // The opposite start: a preset that only sets the limit must not switch on sailing or heat
    // protection that was off.
    core::ChargeSettings off;
    off.sailingEnabled = false;
    off.heatProtectionEnabled = false;
    const auto onTheGo = OnboardingView::applied(Preset::onTheGo, off);
    EXPECT_FALSE(onTheGo.sailingEnabled);
    EXPECT_FALSE(onTheGo.heatProtectionEnabled);
}

TEST(OnboardingIndicator, ItemStatesConnectorsAndLabelPerStep) {
    struct Case {
        int step;
        std::array<StepState, 4> items;
        std::array<bool, 3> connectors;
        const char* label;
    };
    using S = StepState;
    // Items before the step are done, the step itself is current and later ones are upcoming.
    // Connector i is filled once i is below the step: at step 2, connectors 0 and 1 are filled and
    // 2 is not. Steps count from 0 but the label counts from 1, so step 2 reads "Step 3 of 4".
    const Case cases[] = {
        {0,
         {S::current, S::upcoming, S::upcoming, S::upcoming},
         {false, false, false},
         "Step 1 of 4: Welcome"},
        {1,
         {S::done, S::current, S::upcoming, S::upcoming},
         {true, false, false},
         "Step 2 of 4: Helper"},
        {2,
         {S::done, S::done, S::current, S::upcoming},
         {true, true, false},
         "Step 3 of 4: macOS setting"},
        {3, {S::done, S::done, S::done, S::current}, {true, true, true}, "Step 4 of 4: Preset"},
    };
    // Qt needs its application object before the first widget is built, so this has to precede the
    // indicator.
    design::testing::designApp();
    // One indicator goes through the four steps, so setStep() has to refresh the connectors and
    // the accessible name each time, not just at construction.
    StepIndicator indicator;
    for (const Case& c : cases) {
        indicator.setStep(c.step);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(stepState(i, c.step), c.items[static_cast<std::size_t>(i)])
                << "step " << c.step << " item " << i;
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(indicator.connectorFilled(i), c.connectors[static_cast<std::size_t>(i)])
                << "step " << c.step << " connector " << i;
        }
        EXPECT_EQ(stepAccessibleLabel(c.step), QString::fromUtf8(c.label));
        EXPECT_EQ(indicator.accessibleName(), QString::fromUtf8(c.label));
    }
}

TEST(OnboardingHelperPage, ButtonAndPillFollowTheStatus) {
    struct Case {
        HelperStatus status;
        bool busy;
        InstallLook look;
    };
    using design::Tone;
    // The look is listed as button label, button enabled, pill text, pill tone, pill dot and a
    // hint for the button. Being busy changes only the enabled flag: outdated 1.2 keeps its label
    // and pill but goes from true to false. A running helper disables the button whether busy or
    // not, and its version does not matter here.
    const Case cases[] = {
        {HelperStatus::running("1.3.5"),
         false,
         {"Helper installed", false, "Running", Tone::success, true, {}}},
        {HelperStatus::running("0.1"),
         true,
         {"Helper installed", false, "Running", Tone::success, true, {}}},
        {HelperStatus::outdated("1.2"),
         false,
         {"Install helper", true, "Update needed (v1.2)", Tone::neutral, false, {}}},
        {HelperStatus::checking(),
         false,
         {"Install helper", true, "Checking…", Tone::neutral, false, {}}},
        {HelperStatus::notInstalled(),
         false,
         {"Install helper", true, "Not installed", Tone::neutral, false, {}}},
        {HelperStatus::notResponding(),
         false,
         {"Install helper",
          true,
          "Installed, not responding (reinstall after updating Tidewarden)",
          Tone::neutral,
          false,
          {}}},
        // While the new helper starts there is nothing to install.
        {HelperStatus::starting(),
         false,
         {"Install helper", false, "Installed, starting…", Tone::neutral, false, {}}},
        // While an install or removal runs, a second one cannot be started from here.
        {HelperStatus::notInstalled(),
         true,
         {"Install helper", false, "Not installed", Tone::neutral, false, {}}},
        {HelperStatus::outdated("1.2"),
         true,
         {"Install helper", false, "Update needed (v1.2)", Tone::neutral, false, {}}},
        // Nothing can be installed on a Mac that is not running: the pill says so, the button
        // how to start it.
        {HelperStatus::macNotRunning("/home/ada/mac"),
         false,
         {"Install helper", false, "Simulated Mac not running", Tone::neutral, false,
          "The simulated Mac at /home/ada/mac isn't running. Start it with “macsim ctl --root "
          "/home/ada/mac start”."}},
    };
    for (const Case& c : cases) {
        // Some statuses appear twice in the table, so the message needs the busy flag as well to
        // identify the failing row.
        EXPECT_EQ(installLook(c.status, c.busy), c.look) << c.status.text() << " busy " << c.busy;
    }
}

// Stands in for the application's activation policy: the router's requests land in a plain field
// that starts as accessory, and nothing outside the test changes.
class RecordingPolicyHost final : public app::ActivationPolicyHost {
  public:
    app::ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(app::ActivationPolicy wanted) override { policy = wanted; }
    app::ActivationPolicy policy = app::ActivationPolicy::accessory;
};

// The guide in the shell's real window router, over a model of fakes.
class OnboardingViewTest : public dashboard::testing::PageTest {
  protected:
    OnboardingViewTest() {
        windows = std::make_unique<app::QtWindowRouter>(
            app::QtWindowRouter::Dependencies{navigation, defaults, policyHost, {}});
    }
    // The guide is built on a reference to the base fixture's model. This body runs before the
    // base class is torn down, so dropping the router and flushing the deletes here means no view
    // is left when the model goes.
    ~OnboardingViewTest() override {
        windows.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The counter lets a test tell a reused guide from a newly built one. The callbacks capture
    // the fixture, so the view must not outlive it.
    std::unique_ptr<QWidget> makeGuide() {
        ++built;
        OnboardingView::Services services;
        services.closeWindow = [this] {
            // The window is looked up when the callback runs, because the view is not yet in a
            // window while it is being built. The check covers a window that is already gone.
            if (QWidget* window = windows->window(app::kOnboardingWindow)) window->close();
        };
        // The returned flag plays a desktop with or without a settings program; the call is
        // counted in both cases.
        services.openBatterySettings = [this] {
            ++batterySettingsOpened;
            return batterySettingsFound;
        };
        return std::make_unique<OnboardingView>(*model, std::move(services));
    }
    OnboardingView* open() {
        // The model is made on the first call only, so opening the guide again within a test meets
        // the same settings and preferences. Fakes that should shape the start, such as
        // helper->status, are set before that first call.
        if (!model) makeAndStart();
        // The router is given a factory, not a view: while the guide is still open the factory is
        // not run and the existing window is kept.
        openOnboardingWindow(*windows, [this] { return makeGuide(); });
        settle();
        return guide();
    }
    // Gives null once the window is gone, so a test can also use it to see that the view was
    // released.
    OnboardingView* guide() const {
        QWidget* window = windows->window(app::kOnboardingWindow);
        return window ? window->findChild<OnboardingView*>() : nullptr;
    }
    bool guideOpen() const { return windows->isWindowOpen(app::kOnboardingWindow); }
    // Only moves forward, and does nothing if the view is already at or past the step. The step
    // must be at most 3, because one more click there would finish the guide.
    void toStep(OnboardingView& view, int step) {
        while (view.step() < step) view.continueButton()->click();
    }
    // Lets the closed window be released, then runs what the model was given.
    void closeAndSettle() {
        // Objects queued with deleteLater() are normally freed by a running event loop, and the
        // test has none at this point, so the events are sent by hand. Doing it before settle()
        // means queued model work runs with the view already gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    }
    // This is a reference to the engine's present settings, so a test that wants to compare with
    // an earlier state has to copy them first.
    const core::ChargeSettings& settings() { return model->engine().settings().get(); }

    RecordingPolicyHost policyHost;
    std::unique_ptr<app::QtWindowRouter> windows;
    int built = 0;
    int batterySettingsOpened = 0;
    bool batterySettingsFound = true;
};

TEST_F(OnboardingViewTest, ContinueWalksEveryStepAndTheLastOneFinishes) {
    helper->status = HelperStatus::notInstalled();
    auto* view = open();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->step(), 0);
    EXPECT_TRUE(child<design::BrimButton>(view, "guideBackButton")->isHidden());
    EXPECT_EQ(view->continueButton()->objectName(), "guideNextButton");

    // Pages are compared by pointer, which also requires that they are built up front and stay the
    // same objects while the user moves between steps.
    const std::array<QWidget*, 4> pagesInOrder = {view->welcomePage(), view->helperPage(),
                                                  view->macOSSettingPage(), view->presetPage()};
    for (int step = 0; step < 4; ++step) {
        EXPECT_EQ(view->step(), step);
        EXPECT_EQ(view->currentPage(), pagesInOrder[static_cast<std::size_t>(step)]);
        EXPECT_TRUE(view->currentPage()->isVisible());
        EXPECT_EQ(child<StepIndicator>(view, "guideStepIndicator")->step(), step);
        EXPECT_EQ(child<design::BrimButton>(view, "guideBackButton")->isHidden(), step == 0);
        const bool last = step == 3;
        EXPECT_EQ(view->continueButton()->text(), last ? "Start using Tidewarden" : "Continue");
        EXPECT_EQ(view->continueButton()->objectName(),
                  last ? "guideFinishButton" : "guideNextButton");
        // The helper page never holds the user back, installed or not.
        if (!last) view->continueButton()->click();
    }
    // The loop does not click on the last step, so the view is still at step 3: one press leads to
    // 2 and two more to 0.
    child<design::BrimButton>(view, "guideBackButton")->click();
    EXPECT_EQ(view->step(), 2);
    child<design::BrimButton>(view, "guideBackButton")->click();
    child<design::BrimButton>(view, "guideBackButton")->click();
    EXPECT_EQ(view->step(), 0);
    EXPECT_TRUE(child<design::BrimButton>(view, "guideBackButton")->isHidden());
    EXPECT_TRUE(guideOpen());
}

TEST_F(OnboardingViewTest, ReturnPressesContinueAndFinishesOnTheLastStep) {
    auto* view = open();
    view->window()->show();
    QTest::keyClick(view->continueButton(), Qt::Key_Return);
    EXPECT_EQ(view->step(), 1);
    toStep(*view, 3);
    // The key goes to the page and not to the button, so Return must finish the guide from within
    // the page as well.
    QTest::keyClick(view->presetPage(), Qt::Key_Return);
    EXPECT_FALSE(guideOpen());
    closeAndSettle();
    EXPECT_TRUE(prefs().onboardingCompleted);
}

TEST_F(OnboardingViewTest, ClosingTheWindowAtAnyStepAppliesNothing) {
    // The rounds share one model, so a change leaking from one round would still be there in the
    // next. Each round gets a new guide, since the previous window was closed and released.
    for (int step = 0; step < 4; ++step) {
        auto* view = open();
        const core::ChargeSettings before = settings();
        toStep(*view, step);
        // A card is picked but not confirmed: choosing a preset must have no effect until the
        // guide is finished.
        if (step == 3) view->presetPage()->card(Preset::onTheGo)->click();
        view->window()->close();
        EXPECT_FALSE(guideOpen());
        closeAndSettle();
        // Lets time pass, so that a write that comes late would be caught too.
        advance(5);
        EXPECT_EQ(settings(), before) << "step " << step;
        EXPECT_FALSE(prefs().onboardingCompleted) << "step " << step;
        // Either nothing has been saved yet or the saved preferences say the guide is not
        // completed; both are fine here.
        EXPECT_FALSE(savedPrefs().has_value() && savedPrefs()->onboardingCompleted);
    }
}

TEST_F(OnboardingViewTest, FinishingThenClosingAtOnceStillAppliesThePreset) {
    auto* view = open();
    core::ChargeSettings start = settings();
    // Sailing at 9 is unlike the 5 that the plugged-in preset writes. The chosen preset sets only
    // the limit, so 9 must still be there at the end.
    start.sailingEnabled = true;
    start.sailingLevel = 9;
    run(model->chargeActions().updateSettings(tw::testing::replacedBy(start)));
    toStep(*view, 3);
    view->presetPage()->card(Preset::onTheGo)->click();
    view->continueButton()->click();

    // The window is gone and the preference saved before the engine hears of the preset.
    EXPECT_FALSE(guideOpen());
    ASSERT_TRUE(savedPrefs().has_value());
    EXPECT_TRUE(savedPrefs()->onboardingCompleted);
    EXPECT_EQ(settings().chargeLimit, start.chargeLimit);

    // The view is released before the model's executor runs the hand-over.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(guide(), nullptr);
    settle();
    EXPECT_EQ(settings().chargeLimit, 90);
    EXPECT_TRUE(settings().sailingEnabled);
    EXPECT_EQ(settings().sailingLevel, 9);
    // Reads the preference store as well, because the new limit has to be saved and not just held
    // by the engine.
    auto saved = stored<core::ChargeSettings>(model::PreferenceKey::chargeSettings);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->chargeLimit, 90);
}

TEST_F(OnboardingViewTest, FinishingUntouchedAppliesMostlyPluggedIn) {
    auto* view = open();
    toStep(*view, 3);
    // This preset is selected from the start, so finishing without touching a card applies its
    // full set: limit 80, sailing 5 and heat protection at 35 °C.
    EXPECT_TRUE(view->presetPage()->card(Preset::pluggedIn)->isSelected());
    view->continueButton()->click();
    closeAndSettle();
    EXPECT_EQ(settings().chargeLimit, 80);
    EXPECT_TRUE(settings().sailingEnabled);
    EXPECT_EQ(settings().sailingLevel, 5);
    EXPECT_TRUE(settings().heatProtectionEnabled);
    EXPECT_DOUBLE_EQ(settings().maxTemperatureC, 35.0);
}

TEST_F(OnboardingViewTest, TheSelectionSurvivesMovingBackAndForth) {
    auto* view = open();
    toStep(*view, 3);
    auto* page = view->presetPage();
    page->card(Preset::balanced)->click();
    page->card(Preset::balanced)->click();  // pressing the selected card keeps it
    EXPECT_EQ(view->selectedPreset(), Preset::balanced);
    // Goes over the whole list to show that exactly one card is selected, not merely that the
    // clicked one is.
    for (auto preset : OnboardingView::allPresets) {
        EXPECT_EQ(page->card(preset)->isSelected(), preset == Preset::balanced);
    }
    child<design::BrimButton>(view, "guideBackButton")->click();
    child<design::BrimButton>(view, "guideBackButton")->click();
    // The two presses of Back led to step 1, so this goes through the macOS page again before it
    // returns to the presets.
    toStep(*view, 3);
    EXPECT_EQ(view->selectedPreset(), Preset::balanced);
    EXPECT_TRUE(page->card(Preset::balanced)->isSelected());
    EXPECT_FALSE(page->card(Preset::pluggedIn)->isSelected());
}

TEST_F(OnboardingViewTest, ShowingAgainKeepsAnOpenGuidesStepAndSelection) {
    auto* view = open();
    toStep(*view, 3);
    view->presetPage()->card(Preset::onTheGo)->click();
    // Opening while the guide is up must return the same view, with the factory not run a second
    // time.
    auto* again = open();
    EXPECT_EQ(again, view);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(again->step(), 3);
    EXPECT_EQ(again->selectedPreset(), Preset::onTheGo);

    // Once closed, the guide starts afresh.
    view->window()->close();
    // The old view is deleted in here, so the pointers view and again must not be used below; only
    // fresh is valid.
    closeAndSettle();
    auto* fresh = open();
    EXPECT_EQ(built, 2);
    EXPECT_EQ(fresh->step(), 0);
    EXPECT_EQ(fresh->selectedPreset(), Preset::pluggedIn);
}

TEST_F(OnboardingViewTest, InstallGoesThroughTheModelAndTheButtonWaitsForIt) {
    helper->status = HelperStatus::notInstalled();
    auto* view = open();
    toStep(*view, 1);
    auto* install = view->findChild<design::BrimButton*>("installHelperButton");
    auto* pill = view->findChild<design::StatusPill*>("helperStatusPill");
    ASSERT_NE(install, nullptr);
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text(), "Not installed");
    EXPECT_TRUE(install->isEnabled());

    // Empties the fake's record of calls, so the next take() lists only what the click caused.
    helper->take();
    // The fake leaves a held call unanswered until release(), which keeps the install running long
    // enough to look at the button.
    helper->held = {"install"};
    install->click();
    settle();
    EXPECT_EQ(helper->take(), std::vector<std::string>{"install"});
    EXPECT_FALSE(install->isEnabled()) << "a second install must wait for the first";

    helper->held = {};
    helper->release();
    advance(1.5);
    settle();
    EXPECT_EQ(install->text(), "Helper installed");
    // The button is still disabled, but now because the helper is installed and no longer because
    // an install is running. The changed label tells the two apart.
    EXPECT_FALSE(install->isEnabled());
    EXPECT_EQ(pill->text(), "Running");
    EXPECT_EQ(pill->tone(), design::Tone::success);
    EXPECT_TRUE(pill->hasDot());
}

TEST_F(OnboardingViewTest, ACancelledPromptLeavesThePageAsItWas) {
    helper->status = HelperStatus::notInstalled();
    auto* view = open();
    toStep(*view, 1);
    const auto before = settings();
    // Makes the fake answer the install as if the user had dismissed the prompt.
    helper->cancelled = {"install"};
    child<design::BrimButton>(view->helperPage(), "installHelperButton")->click();
    settle();
    advance(5);
    settle();
    EXPECT_EQ(child<design::StatusPill>(view->helperPage(), "helperStatusPill")->text(),
              "Not installed");
    // The button has to be enabled again, which shows that the busy state ends on a cancelled
    // install too and the user can retry.
    EXPECT_TRUE(child<design::BrimButton>(view->helperPage(), "installHelperButton")->isEnabled());
    EXPECT_EQ(model->helperStatus.get(), HelperStatus::notInstalled());
    EXPECT_EQ(settings(), before);
    EXPECT_TRUE(guideOpen());
    EXPECT_EQ(view->step(), 1);
}

TEST_F(OnboardingViewTest, TheConflictNoticeFollowsTheModelAndShowsNamesAsText) {
    auto* view = open();
    auto* alert = child<design::InlineAlert>(view->welcomePage(), "guideConflictsAlert");
    // isVisibleTo(view) asks whether the alert would show if the view did, so the answer does not
    // depend on the window being on screen.
    EXPECT_FALSE(alert->isVisibleTo(view));
    model->conflicts.set({"<b>Limiter</b>", "Other"});
    settle();
    EXPECT_TRUE(alert->isVisibleTo(view));
    // The names are joined with a comma and keep their angle brackets, so a program's name cannot
    // format the notice.
    EXPECT_EQ(alert->titleText()->text(), "<b>Limiter</b>, Other is running");
    model->conflicts.set({});
    settle();
    EXPECT_FALSE(alert->isVisibleTo(view));
}

TEST_F(OnboardingViewTest, BatterySettingsGoThroughTheOpenerWhenThereIsOne) {
    auto* view = open();
    toStep(*view, 2);
    auto* page = view->macOSSettingPage();
    page->openSettingsButton()->click();
    EXPECT_EQ(batterySettingsOpened, 1);
    EXPECT_FALSE(child<design::InlineAlert>(page, "noPowerSettingsNote")->isVisibleTo(view));

    // Where no settings program is found the guide says so under the button, and nothing turns
    // up later as the model's action error on the popover and the pages.
    batterySettingsFound = false;
    page->openSettingsButton()->click();
    settle();
    EXPECT_EQ(batterySettingsOpened, 2);
    EXPECT_TRUE(child<design::InlineAlert>(page, "noPowerSettingsNote")->isVisibleTo(view));
    EXPECT_EQ(child<design::InlineAlert>(page, "noPowerSettingsNote")->titleText()->text(),
              "No power settings were found on this desktop.");
    EXPECT_EQ(model->actionError.get(), std::nullopt);
    batterySettingsFound = true;
    // A later success has to take the note away again, or it would contradict the settings that
    // just opened.
    page->openSettingsButton()->click();
    EXPECT_FALSE(child<design::InlineAlert>(page, "noPowerSettingsNote")->isVisibleTo(view));

    // A page given no opener has nothing to call, so its button is disabled instead of failing on
    // a click.
    MacOSSettingPage without({});
    EXPECT_FALSE(without.openSettingsButton()->isEnabled());
}

}  // namespace
}  // namespace tw::onboarding
