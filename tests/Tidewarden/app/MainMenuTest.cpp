// The application's menus in a window of the router: titles, keys, the update item as the
// checker stands when the menu opens, and what the application's own commands do.

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include "../ui/design/DesignApp.hpp"
#include "Tidewarden/app/MainMenu.hpp"
#include "Tidewarden/app/QtApplicationHost.hpp"
#include "Tidewarden/app/QtWindowRouter.hpp"
#include "Tidewarden/model/host/NavigationState.hpp"
#include "platform/defaults/UserDefaults.hpp"

namespace tw::app {
namespace {

// Gives the router a policy host to talk to without a real application host behind it.
class StillPolicyHost final : public ActivationPolicyHost {
  public:
    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy wanted) override { policy = wanted; }
    ActivationPolicy policy = ActivationPolicy::accessory;
};

// Opens a real dashboard window through the router, with a menu bar from buildMainMenu. Tests
// steer the update item through `pending` and `canCheck` and count its effect in `checks`.
struct MainMenuTest : ::testing::Test {
    MainMenuTest() {
        // Has to come first, because Qt widgets cannot be made before the application object
        // exists.
        design::testing::designApp();
        router = std::make_unique<QtWindowRouter>(
            QtWindowRouter::Dependencies{navigation, defaults, host, [] {}});
        // The callbacks read the fixture's fields when they are called, so a test can change
        // `pending` or `canCheck` after the menus have been built.
        target = std::make_unique<MenuTarget>(
            *router, MenuUpdater{[this] { return pending; }, [this] { return canCheck; },
                                 [this] { ++checks; }});
        // Set before openWindow, so that the factory is in place when the dashboard is made and
        // the lookup below finds its bar.
        router->setMenuBarFactory(
            [this](QWidget* window) { return buildMainMenu(window, *target); });
        // The content is a line edit holding "text", which gives the Edit menu a field to act on.
        router->openWindow("dashboard", "Tidewarden", true, QSize(400, 300),
                           [] { return std::make_unique<QLineEdit>("text"); });
        bar = router->window("dashboard")->findChild<QMenuBar*>();
    }
    // The router goes first, while the target its menus call is still alive. Left to the reverse
    // order of the members, the target would be destroyed before the router.
    ~MainMenuTest() override { router.reset(); }

    // Compares the full text exactly and gives null for a title that is not on the bar.
    QMenu* menu(const QString& title) {
        for (QAction* a : bar->actions()) {
            if (a->text() == title) return a->menu();
        }
        return nullptr;
    }
    // Each item as "title|keys|enabled", separators as "-".
    std::vector<std::string> items(QMenu* m) {
        std::vector<std::string> out;
        for (QAction* a : m->actions()) {
            if (a->isSeparator()) {
                out.push_back("-");
                continue;
            }
            // A disabled item without a shortcut reads "Check for Updates…||off": the first bar
            // ends the title, the shortcut between the bars is empty, and the suffix brings its
            // own bar. An enabled one ends in a single bar, as in "Zoom|". PortableText keeps the
            // key names independent of platform and language.
            out.push_back(a->text().toStdString() + "|" +
                          a->shortcut().toString(QKeySequence::PortableText).toStdString() +
                          (a->isEnabled() ? "" : "|off"));
        }
        return out;
    }
    QAction* item(QMenu* m, const QString& title) {
        for (QAction* a : m->actions()) {
            if (a->text() == title) return a;
        }
        return nullptr;
    }
    // Sends the signal by hand, so that whatever refreshes a menu on opening runs without a popup
    // on the screen.
    void open(QMenu* m) { Q_EMIT m->aboutToShow(); }

    model::NavigationState navigation;
    platform::defaults::InMemoryUserDefaults defaults;
    StillPolicyHost host;
    std::unique_ptr<QtWindowRouter> router;
    std::unique_ptr<MenuTarget> target;
    // Empty while no update waits; otherwise the version that goes into the item's title.
    std::optional<std::string> pending;
    // Starts false, which is why the first test finds the update item switched off.
    bool canCheck = false;
    int checks = 0;
    QMenuBar* bar = nullptr;
};

TEST_F(MainMenuTest, EveryWindowCarriesTheThreeMenusWithTheirKeys) {
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> titles;
    for (QAction* a : bar->actions()) titles.push_back(a->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Tidewarden", "Edit", "Window"}));

    EXPECT_EQ(items(menu("Tidewarden")),
              (std::vector<std::string>{"About Tidewarden|", "Check for Updates…||off", "-",
                                        "Settings…|Ctrl+,", "-", "Hide Tidewarden|Ctrl+H",
                                        "Hide Others|Ctrl+Alt+H|off", "Show All|", "-",
                                        "Quit Tidewarden|Ctrl+Q"}));
    const auto edit = items(menu("Edit"));
    const std::vector<std::string> editTitles = {
        "Undo|Ctrl+Z",  "Redo|Ctrl+Shift+Z", "-", "Cut|Ctrl+X", "Copy|Ctrl+C",
        "Paste|Ctrl+V", "Select All|Ctrl+A"};
    // Checked before the loop, which uses positions of `edit` to index editTitles.
    ASSERT_EQ(edit.size(), editTitles.size());
    for (std::size_t i = 0; i < edit.size(); ++i) {
        // Compares the title and keys and ignores what follows, so an item may be enabled or not:
        // "Undo|Ctrl+Z" and "Undo|Ctrl+Z|off" both pass.
        EXPECT_EQ(edit[i].substr(0, editTitles[i].size()), editTitles[i]);
    }
    // Opened first, so that the list is read as a user would see it. Its last entry is the title
    // of the dashboard the fixture opened.
    open(menu("Window"));
    EXPECT_EQ(items(menu("Window")),
              (std::vector<std::string>{"Minimize|Ctrl+M", "Zoom|", "-", "Close|Ctrl+W", "-",
                                        "Bring All to Front|", "-", "Tidewarden|"}));
}

// One menu passes through four states in a row. The last repeats the second, which shows that the
// plain title comes back once nothing is pending.
TEST_F(MainMenuTest, UpdateItemFollowsTheCheckerEachTimeTheMenuOpens) {
    QMenu* app = menu("Tidewarden");
    struct Case {
        std::optional<std::string> pending;
        bool canCheck;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false, "Check for Updates…||off"},
        {std::nullopt, true, "Check for Updates…|"},
        {"2.1", true, "Update to 2.1…|"},
        {std::nullopt, true, "Check for Updates…|"},
    };
    for (const auto& c : cases) {
        pending = c.pending;
        canCheck = c.canCheck;
        open(app);
        // Found by position, right after the About item, because its title changes from case to
        // case.
        EXPECT_EQ(items(app)[1], c.shown);
    }
    // The last case left the checker able to check and nothing pending, so the item is enabled and
    // carries its plain title again.
    item(app, "Check for Updates…")->trigger();
    EXPECT_EQ(checks, 1);
}

TEST_F(MainMenuTest, SettingsOpensTheGeneralPageWhateverWasShown) {
    // Starts from another section, so that general can be there only through the command.
    navigation.dashboardSection.set(model::DashboardSection::history);
    item(menu("Tidewarden"), "Settings…")->trigger();
    EXPECT_EQ(navigation.dashboardSection.get(), model::DashboardSection::general);
}

TEST_F(MainMenuTest, EditActsOnTheFocusedField) {
    auto* field = router->window("dashboard")->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    // Keyboard focus belongs to the active window in Qt, so the window is activated before the
    // field asks for the focus.
    QApplication::setActiveWindow(router->window("dashboard"));
    field->setFocus();
    // Without focus the Edit commands would have no field to act on, so the test is skipped and
    // not failed.
    if (QApplication::focusWidget() != field) GTEST_SKIP() << "no focus without a window manager";
    open(menu("Edit"));
    item(menu("Edit"), "Select All")->trigger();
    EXPECT_EQ(field->selectedText(), "text");
}

}  // namespace
}  // namespace tw::app
