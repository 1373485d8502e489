/*
 * Tests the general settings page from its plain rules up to a real autostart entry on disk. The
 * rule tests call free functions with tables of inputs and need no window. The page tests build a
 * model from the fixture, show a page over it, act on named child controls, let pending work run
 * with settle(), and then read the result from the preferences, the model's error or the controls.
 * The last fixture swaps the fake login item for one that writes files, so the launch switch is
 * checked against the file system.
 */
#include <gtest/gtest.h>

#include <QComboBox>

#include "PageFixture.hpp"
#include "Tidewarden/ui/dashboard/pages/GeneralSettingsPage.hpp"
#include "Tidewarden/ui/dashboard/pages/PopoverSectionsEditor.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "platform/desktop/AutostartLoginItem.hpp"
#include "platform/desktop/SettingsOpener.hpp"
#include "platform/testing/FakeSettingsOpener.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::dashboard {
namespace {

using tw::testing::child;

using model::MenuBarExtra;
using E = MenuBarExtra;
using Extras = std::vector<MenuBarExtra>;

// The list order is the order of switching on, so switchExtra appends rather than sorting by the
// enum. Switching off removes every occurrence: {power, health, power} without power leaves
// {health}. Switching off something absent from an empty list leaves it empty.
TEST(GeneralPageRules, ExtrasKeepTheOrderTheyWereSwitchedOnIn) {
    struct Case {
        Extras before;
        MenuBarExtra extra;
        bool on;
        Extras after;
    };
    const Case cases[] = {
        {{E::temperature}, E::health, true, {E::temperature, E::health}},
        {{E::temperature, E::health}, E::temperature, false, {E::health}},
        {{E::health}, E::temperature, true, {E::health, E::temperature}},
        // Switching on what is already there moves it to the end, once.
        {{E::power, E::health}, E::power, true, {E::health, E::power}},
        // A stored list that names one twice is cleaned of it.
        {{E::power, E::health, E::power}, E::power, false, {E::health}},
        {{}, E::timeRemaining, false, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(switchExtra(c.before, c.extra, c.on), c.after);
}

// The hardware figure is maximum over design capacity with one decimal: 4565 / 5000 gives 91.3%.
// It is not capped, so 4100 / 4000 reads 102.5%. A design capacity of zero or below gives 0.0%
// instead of a division, and a missing macOS figure becomes a dash while the hardware part stays.
TEST(GeneralPageRules, HealthPreview) {
    struct Case {
        int design;
        int max;
        std::optional<int> macOS;
        const char* text;
    };
    const Case cases[] = {
        {5000, 4565, 87, "macOS 87% · hardware 91.3%"},
        {5000, 4565, std::nullopt, "macOS — · hardware 91.3%"},
        {0, 4565, 87, "macOS 87% · hardware 0.0%"},
        {-10, 4565, 87, "macOS 87% · hardware 0.0%"},
        {4000, 4100, 100, "macOS 100% · hardware 102.5%"},
    };
    for (const Case& c : cases) {
        core::BatterySnapshot s;
        s.designCapacity = c.design;
        s.maxCapacity = c.max;
        s.macOSHealthPercent = c.macOS;
        EXPECT_EQ(healthPreview(s), QString::fromUtf8(c.text));
    }
}

// Both loops walk the model's full lists, so a new mode or extra fails here until its label is
// added, and a changed order fails too. The extras are compared in lower case, which leaves their
// capitalisation free.
TEST(GeneralPageRules, Labels) {
    QStringList appearances;
    for (auto mode : model::kAllAppearanceModes) appearances << appearanceLabel(mode);
    EXPECT_EQ(appearances, (QStringList{"System", "Light", "Dark"}));
    QStringList titles;
    for (auto extra : model::kAllMenuBarExtras) titles << menuBarExtraLabel(extra).toLower();
    EXPECT_EQ(titles, (QStringList{"temperature", "power draw", "time remaining", "health"}));
}

class GeneralSettingsPageTest : public testing::PageTest {
  protected:
    // Builds a fresh page on each call but keeps an existing model, so a second call acts like
    // reopening the page over the same preferences. The former page is destroyed by the
    // assignment, which makes references from an earlier call unusable.
    GeneralSettingsPage& page() {
        if (!model) make();
        page_ = std::make_unique<GeneralSettingsPage>(
            *model, GeneralSettingsPage::Services{nullptr, "2.0", &opener});
        page_->show();
        settle();
        return *page_;
    }
    // Declared in the derived fixture, so it is destroyed before the inherited model that the page
    // refers to.
    std::unique_ptr<GeneralSettingsPage> page_;
    platform::desktop::FakeSettingsOpener opener;
};

// The main switch must not overwrite the choices below it: energyAlerts stays true and its switch
// stays checked while the row is disabled, so turning notifications back on can bring the old
// choice back.
TEST_F(GeneralSettingsPageTest, NotificationsOffDisablesTheirRowsAndKeepsEnergyAlerts) {
    auto& p = page();
    EXPECT_TRUE(child<design::BrimButton>(p, "sendTestButton")->isEnabled());
    EXPECT_TRUE(child<design::ToggleRow>(p, "energyAlertsRow")->isEnabled());

    child<design::ToggleRow>(p, "notificationsRow")->toggle()->click();
    settle();
    EXPECT_FALSE(prefs().notificationsEnabled);
    EXPECT_TRUE(prefs().energyAlerts);
    EXPECT_FALSE(child<design::BrimButton>(p, "sendTestButton")->isEnabled());
    EXPECT_FALSE(child<design::ToggleRow>(p, "energyAlertsRow")->isEnabled());
    EXPECT_TRUE(child<design::ToggleRow>(p, "energyAlertsRow")->toggle()->isChecked());
}

TEST_F(GeneralSettingsPageTest, TheBannerShowsOnlyWhileBlocked) {
    auto& p = page();
    EXPECT_FALSE(child<QWidget>(p, "blockedBanner")->isVisible());
    // The problem is set on the model, not on the page; the banner follows once settle() has let
    // the change through.
    model->notices().notificationProblem.set(model::NotificationProblem::blocked);
    settle();
    EXPECT_TRUE(child<QWidget>(p, "blockedBanner")->isVisible());
    child<design::BrimButton>(p, "notificationSettingsButton")->click();
    EXPECT_EQ(opener.opened, std::vector<platform::desktop::SettingsPane>{
                                 platform::desktop::SettingsPane::notifications});
    // A successful opening leaves no error, which makes the message after the failed attempt below
    // attributable to that attempt alone.
    EXPECT_EQ(model->actionError.get(), std::nullopt);
    // Without a settings program the button says so instead of doing nothing.
    opener.found = false;
    child<design::BrimButton>(p, "notificationSettingsButton")->click();
    EXPECT_EQ(model->actionError.get(), std::string(kNoNotificationSettings));
    model->notices().notificationProblem.set(std::nullopt);
    settle();
    EXPECT_FALSE(child<QWidget>(p, "blockedBanner")->isVisible());
}

// Runs the ordering rule through real clicks. After temperature and health, switching temperature
// off leaves {health}, and switching it on again appends it, giving {health, temperature}. Each
// click is settled before the next, so each starts from the stored result of the one before.
TEST_F(GeneralSettingsPageTest, ExtrasSwitchesKeepTheirOrder) {
    auto& p = page();
    p.extraRow(E::temperature)->toggle()->click();
    settle();
    p.extraRow(E::health)->toggle()->click();
    settle();
    EXPECT_EQ(prefs().menuBarExtras, (Extras{E::temperature, E::health}));
    p.extraRow(E::temperature)->toggle()->click();
    settle();
    p.extraRow(E::temperature)->toggle()->click();
    settle();
    EXPECT_EQ(prefs().menuBarExtras, (Extras{E::health, E::temperature}));
    EXPECT_TRUE(p.extraRow(E::temperature)->toggle()->isChecked());
    EXPECT_FALSE(p.extraRow(E::power)->toggle()->isChecked());
}

TEST_F(GeneralSettingsPageTest, ControlsWriteTheirPreference) {
    auto& p = page();
    // Emitting the control's signal stands in for the user's pick; the value travels as the enum's
    // integer inside a QVariant.
    Q_EMIT child<design::BrimSegmented>(p, "appearanceControl")
        ->picked(QVariant(int(model::AppearanceMode::dark)));
    Q_EMIT child<design::BrimSegmented>(p, "healthSourceControl")
        ->picked(QVariant(int(model::HealthSource::hardware)));
    // Emitting activated(2) does not move the combo box's own index. The "Ring" text checked at
    // the end therefore shows that the page brought the box in line with the stored style.
    Q_EMIT child<QComboBox>(p, "iconPicker")->activated(2);
    child<design::ToggleRow>(p, "dockRow")->toggle()->click();
    child<design::ToggleRow>(p, "openAtLaunchRow")->toggle()->click();
    child<design::ToggleRow>(p, "lowPowerTintRow")->toggle()->click();
    settle();
    // Starts from default preferences and changes just what the controls above touched, so
    // comparing whole objects also catches a control that writes to a neighbouring field. The tint
    // is on by default, which is why its click is expected to turn it off.
    model::AppPreferences expected;
    expected.appearance = model::AppearanceMode::dark;
    expected.healthSource = model::HealthSource::hardware;
    expected.menuBarStyle = model::MenuBarStyle::ring;
    expected.showDockIcon = true;
    expected.showOnStartup = true;
    expected.lowPowerTint = false;
    // These three fields are taken from the live preferences, so this test says nothing about
    // their values and compares the rest.
    expected.popoverWidgets = prefs().popoverWidgets;
    expected.introducedWidgets = prefs().introducedWidgets;
    expected.loginItemAdded = prefs().loginItemAdded;
    EXPECT_EQ(prefs(), expected);
    // Checked with ASSERT because the next line dereferences the optional. The saved copy must
    // match as well, not just the one in memory.
    ASSERT_TRUE(savedPrefs());
    EXPECT_EQ(*savedPrefs(), expected);
    EXPECT_EQ(child<QComboBox>(p, "iconPicker")->currentText(), "Ring");
}

// No snapshot is supplied here, so the row has nothing to preview and its detail line must be
// hidden.
TEST_F(GeneralSettingsPageTest, HealthDetailOnlyWithASnapshot) {
    auto& p = page();
    EXPECT_FALSE(child<design::SettingRow>(p, "healthRow")->detailText()->isVisible());
}

TEST_F(GeneralSettingsPageTest, LaunchAtLoginShowsTheRegistrationNotTheClick) {
    auto& p = page();
    EXPECT_FALSE(child<design::ToggleRow>(p, "launchAtLoginRow")->toggle()->isChecked());
    child<design::ToggleRow>(p, "launchAtLoginRow")->toggle()->click();
    // No settle() comes first: the switch must already show the registration when click() returns.
    EXPECT_TRUE(child<design::ToggleRow>(p, "launchAtLoginRow")->toggle()->isChecked());
    EXPECT_EQ(loginItem.registrations, 1);

    // Makes the next removal fail. The click asks for off, but the item is still registered, so
    // the switch has to return to on and the reason goes to actionError behind the "Launch at
    // login: " prefix.
    loginItem.unregisterError = "The entry could not be removed.";
    child<design::ToggleRow>(p, "launchAtLoginRow")->toggle()->click();
    settle();
    EXPECT_TRUE(child<design::ToggleRow>(p, "launchAtLoginRow")->toggle()->isChecked());
    EXPECT_EQ(model->actionError.get(), "Launch at login: The entry could not be removed.");

    // Registered but waiting for approval, or not found, shows off.
    loginItem.state = platform::desktop::LoginItemStatus::notFound;
    // A new page reads the changed status when it is built. The old reference p is dead after this
    // call.
    auto& reopened = page();
    EXPECT_FALSE(child<design::ToggleRow>(reopened, "launchAtLoginRow")->toggle()->isChecked());
}

}  // namespace
}  // namespace tw::dashboard

namespace tw::dashboard {
namespace {

// The same page over the desktop's own login item: an autostart entry in a folder of the test.
class AutostartPageTest : public testing::PageTest {
  protected:
    // Rebuilds the model around the given login item and shows a page on it. All other
    // dependencies come from the fixture, so only the launch switch behaves differently from the
    // page tests above.
    GeneralSettingsPage& pageWith(platform::desktop::LoginItem& item) {
        const model::AppModel::Dependencies base = dependencies();
        // Filled by position, so the order must match the declaration of Dependencies; item takes
        // the place where the fixture's login item would stand.
        model::AppModel::Dependencies deps{
            base.mainActor,     base.background,      base.defaults,
            base.helper,        base.powerAssertions, base.audioOutput,
            base.notifications, base.workspace,       item,
            base.trash,         base.screenLock,      base.host,
            base.router,        base.navigation,      base.updater,
        };
        // The remaining dependencies are assigned by name. One left out here would keep its
        // default instead of the fixture's version.
        deps.chip = base.chip;
        deps.openSMC = base.openSMC;
        deps.makeReader = base.makeReader;
        deps.openHistory = base.openHistory;
        deps.makePowerSourceObserver = base.makePowerSourceObserver;
        deps.detectConflicts = base.detectConflicts;
        deps.readPowerModes = base.readPowerModes;
        deps.calendar = base.calendar;
        model = std::make_unique<model::AppModel>(std::move(deps));
        page_ = std::make_unique<GeneralSettingsPage>(*model, GeneralSettingsPage::Services{});
        page_->show();
        settle();
        return *page_;
    }
    std::unique_ptr<GeneralSettingsPage> page_;
};

// The test does not create the autostart folder, so registering has to create it along with the
// entry. The file is checked right after each click, without settle(), since the write and the
// removal happen within the click.
TEST_F(AutostartPageTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
    platform::desktop::AutostartLoginItem item("/Applications/Tidewarden.app/Contents/MacOS/app",
                                               dir.path() / "config" / "autostart");
    auto& p = pageWith(item);
    auto* row = child<design::ToggleRow>(p, "launchAtLoginRow");
    EXPECT_FALSE(row->toggle()->isChecked());

    row->toggle()->click();
    EXPECT_TRUE(std::filesystem::exists(item.entryPath()));
    EXPECT_TRUE(row->toggle()->isChecked());

    row->toggle()->click();
    EXPECT_FALSE(std::filesystem::exists(item.entryPath()));
    EXPECT_FALSE(row->toggle()->isChecked());
    EXPECT_EQ(model->actionError.get(), std::nullopt);
}

TEST_F(AutostartPageTest, AnUnwritableFolderIsReportedAndTheSwitchStaysOff) {
    // A file where the folder should be: no user, root included, can create the entry there.
    tw::testing::writeFile(dir.path() / "config", "not a folder");
    platform::desktop::AutostartLoginItem item("/Applications/Tidewarden.app/Contents/MacOS/app",
                                               dir.path() / "config" / "autostart");
    auto& p = pageWith(item);
    child<design::ToggleRow>(p, "launchAtLoginRow")->toggle()->click();
    settle();
    EXPECT_FALSE(child<design::ToggleRow>(p, "launchAtLoginRow")->toggle()->isChecked());
    // Stops the test if no error was reported, because the following lines dereference it.
    ASSERT_TRUE(model->actionError.get());
    EXPECT_TRUE(model->actionError.get()->starts_with("Launch at login: "))
        << *model->actionError.get();
    // A message longer than the prefix proves that a reason follows it, without fixing the
    // wording.
    EXPECT_GT(model->actionError.get()->size(), std::string_view("Launch at login: ").size());
}

}  // namespace
}  // namespace tw::dashboard
