/*
 * Checks the power page's text rules as plain functions, then the page itself over a model built
 * on fakes. The widget tests prepare hardware keys or preferences, open the page, act through its
 * named children or change the model, and settle before looking. They cover which cards and notes
 * are visible, where handed-in widgets end up, and that each control writes its own preference
 * while merely opening the page writes none.
 */
#include <gtest/gtest.h>

#include <QComboBox>

#include "PageFixture.hpp"
#include "Tidewarden/ui/dashboard/pages/MagSafeLEDPicker.hpp"
#include "Tidewarden/ui/dashboard/pages/PowerPage.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::dashboard {
namespace {

using tw::testing::child;

// The index exists only for the six offered levels, but a label is made for any stored number: 25
// has no index and still reads "25% battery". Zero is the special case, shown as "Off" and not as
// a percentage.
TEST(PowerPageRules, SleepAgainChoices) {
    struct Case {
        int stored;
        std::optional<int> index;
        const char* label;
    };
    const Case cases[] = {
        {0, 0, "Off"},
        {10, 1, "10% battery"},
        {15, 2, "15% battery"},
        {20, 3, "20% battery"},
        {30, 4, "30% battery"},
        {40, 5, "40% battery"},
        {25, std::nullopt, "25% battery"},
        {-5, std::nullopt, "-5% battery"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sleepAgainIndex(c.stored), c.index) << c.stored;
        EXPECT_EQ(sleepAgainLabel(c.stored), QString::fromUtf8(c.label));
    }
}

TEST(PowerPageRules, EnergyModeHelpNamesHighPowerOnlyWhereOffered) {
    EXPECT_TRUE(energyModeHelp(true).contains("High Power lets the chip run hotter"));
    EXPECT_FALSE(energyModeHelp(false).contains("High Power"));
    EXPECT_TRUE(energyModeHelp(false).contains("reduces performance and brightness"));
}

class PowerPageTest : public testing::PageTest {
  protected:
    // Builds the model only when the test has not done so, which lets a test set `smcKeys` or
    // preferences beforehand and keep them. The page is settled before it is returned, so its
    // visibility can be checked at once.
    PowerPage& page(PowerPage::Places places = {}) {
        if (!model) make();
        page_ = std::make_unique<PowerPage>(*model, places);
        page_->show();
        settle();
        return *page_;
    }
    // Destroyed before the base fixture's model, to which the page was given a reference.
    std::unique_ptr<PowerPage> page_;
};

TEST_F(PowerPageTest, CardsFollowTheHardwareAndTheHelper) {
    // Must come before `make`. With the charging switch as the only key there is no light to
    // control, so the MagSafe card stays hidden.
    smcKeys = std::set<std::string>{std::string(smc::SMCKeys::chargingSwitch)};
    make();
    auto& p = page();
    EXPECT_TRUE(child<design::BrimCard>(p, "energyCard")->isVisible());
    EXPECT_TRUE(child<design::BrimCard>(p, "keepAwakeCard")->isVisible());
    EXPECT_FALSE(child<design::BrimCard>(p, "magSafeCard")->isVisible());
    // The helper has not answered yet, so modes cannot be changed.
    EXPECT_TRUE(child<design::TextLine>(p, "helperNote")->isVisible());

    model->helperStatus.set(model::HelperStatus::running("1.0"));
    settle();
    EXPECT_FALSE(child<design::TextLine>(p, "helperNote")->isVisible());
    runningLimiters = {"OtherLimiter"};
    // The helper is still running here, so the note returns because of the conflict alone.
    model->conflicts.set(runningLimiters);
    settle();
    EXPECT_TRUE(child<design::TextLine>(p, "helperNote")->isVisible());
}

TEST_F(PowerPageTest, MagSafeCardOnlyWithTheLight) {
    auto& p = page();
    EXPECT_TRUE(child<design::BrimCard>(p, "magSafeCard")->isVisible());
    EXPECT_NE(child<dashboard::MagSafeLEDPicker>(p, "magSafePicker"), nullptr);
}

TEST_F(PowerPageTest, HandedInSectionsTakeTheirPlaces) {
    // Created without parents. The ancestor checks below show that the page puts them inside its
    // cards, which makes Qt delete them along with the page.
    auto* mode = new QWidget;
    auto* sleep = new QWidget;
    auto& p = page({mode, sleep, true});
    EXPECT_TRUE(child<design::BrimCard>(p, "energyCard")->isAncestorOf(mode));
    EXPECT_TRUE(child<design::BrimCard>(p, "keepAwakeCard")->isAncestorOf(sleep));
    EXPECT_EQ(child<design::BrimCard>(p, "energyCard")->header()->helpButton()->helpText(),
              energyModeHelp(true));
}

// A stored level the picker does not offer shows no choice, and opening the page writes nothing.
TEST_F(PowerPageTest, AnUnofferedLevelShowsNoChoiceAndIsNotWrittenBack) {
    make();
    model::AppPreferences stored = model->preferences.get();
    // The level picker is enabled only while this switch is off.
    stored.reenableSleepOnUnplug = false;
    stored.reenableSleepAtPercent = 25;
    model->setPreferences(stored);
    // Setting the preferences has saved them, so the saved copy is removed. If one exists after
    // the page opens, the page wrote it.
    defaults.remove(model::PreferenceKey::preferences);
    auto& p = page();
    EXPECT_EQ(child<QComboBox>(p, "sleepAgainPicker")->currentIndex(), -1);
    EXPECT_EQ(savedPrefs(), std::nullopt);
    EXPECT_EQ(model->preferences.get().reenableSleepAtPercent, 25);

    // `activated` is the signal Qt sends for a choice made by the user; changing the index in code
    // does not send it. Index 4 is the 30% entry.
    Q_EMIT child<QComboBox>(p, "sleepAgainPicker")->activated(4);
    settle();
    EXPECT_EQ(prefs().reenableSleepAtPercent, 30);
    EXPECT_EQ(child<QComboBox>(p, "sleepAgainPicker")->currentIndex(), 4);
    Q_EMIT child<QComboBox>(p, "sleepAgainPicker")->activated(0);
    settle();
    EXPECT_EQ(prefs().reenableSleepAtPercent, 0);
    ASSERT_TRUE(savedPrefs());
    EXPECT_EQ(savedPrefs()->reenableSleepAtPercent, 0);
}

TEST_F(PowerPageTest, TheLevelPickerWaitsForTheUnplugSwitch) {
    auto& p = page();
    EXPECT_TRUE(prefs().reenableSleepOnUnplug);
    EXPECT_FALSE(child<QComboBox>(p, "sleepAgainPicker")->isEnabled());
    EXPECT_EQ(child<QComboBox>(p, "sleepAgainPicker")->currentIndex(),
              3);  // 20% battery

    child<design::ToggleRow>(p, "unplugRow")->toggle()->click();
    settle();
    EXPECT_FALSE(prefs().reenableSleepOnUnplug);
    EXPECT_TRUE(child<QComboBox>(p, "sleepAgainPicker")->isEnabled());
    // Flipping the switch frees the picker and leaves the chosen level as it was.
    EXPECT_EQ(prefs().reenableSleepAtPercent, 20);
}

TEST_F(PowerPageTest, EachSwitchWritesItsOwnField) {
    auto& p = page();
    using Prefs = model::AppPreferences;
    // Pairs a row with a pointer to the preference member it should control, so one loop can flip
    // and compare them all.
    struct Case {
        design::ToggleRow* row;
        bool Prefs::*field;
    };
    const Case cases[] = {
        {child<design::ToggleRow>(p, "displaySleepRow"), &Prefs::allowDisplaySleepWhilePrevented},
        {child<design::ToggleRow>(p, "muteRow"), &Prefs::muteWhenDisplayOffAndSleepDisabled},
        {child<design::ToggleRow>(p, "lockRow"), &Prefs::lockWhenLidClosedAndSleepDisabled},
        {child<design::ToggleRow>(p, "unplugRow"), &Prefs::reenableSleepOnUnplug},
    };
    for (const Case& c : cases) {
        // Taken afresh in each round, because switches flipped in earlier rounds stay flipped.
        // Comparing the whole struct also catches a switch that changes another field.
        Prefs expected = prefs();
        expected.*c.field = !(expected.*c.field);
        c.row->toggle()->click();
        settle();
        EXPECT_EQ(prefs(), expected);
        EXPECT_EQ(c.row->toggle()->isChecked(), expected.*c.field);
    }
}

}  // namespace
}  // namespace tw::dashboard
