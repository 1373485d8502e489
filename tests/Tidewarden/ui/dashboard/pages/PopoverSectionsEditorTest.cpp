/*
 * Checks the popover's section list at two levels: the plain functions that swap, remove, append
 * and find absent sections, and the editor widget that makes such edits to the model's
 * preferences. A widget test stores a starting list, opens the editor, clicks a row's button or
 * triggers a menu action, settles, and then compares the stored list with the rows. Rows are found
 * by position, so they are fetched again after each edit.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QToolButton>

#include "PageFixture.hpp"
#include "Tidewarden/ui/dashboard/pages/PopoverSectionsEditor.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::dashboard {
namespace {

using tw::testing::child;

using model::PopoverWidget;
using W = PopoverWidget;

// Indexes outside the list leave it unchanged instead of failing: with three entries, swapping 0
// with -1 or 2 with 3 and removing 3 all return the same list. Each call starts from the constant
// `three`, so no case depends on the one before it.
TEST(PopoverSectionsRules, EditsOfTheList) {
    const Sections three = {W::powerFlow, W::energy, W::stats};
    struct Case {
        const char* name;
        Sections result;
        Sections expected;
    };
    const Case cases[] = {
        {"swap neighbours", swapSections(three, 0, 1), {W::energy, W::powerFlow, W::stats}},
        {"swap last two", swapSections(three, 2, 1), {W::powerFlow, W::stats, W::energy}},
        {"up from the top", swapSections(three, 0, -1), three},
        {"down from the bottom", swapSections(three, 2, 3), three},
        {"remove the middle", removeSection(three, 1), {W::powerFlow, W::stats}},
        {"remove outside", removeSection(three, 3), three},
        {"remove the only one", removeSection({W::modes}, 0), {}},
        {"append", appendSection(three, W::modes), {W::powerFlow, W::energy, W::stats, W::modes}},
        {"removed then added goes last",
         appendSection(removeSection(three, 0), W::powerFlow),
         {W::energy, W::stats, W::powerFlow}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
}

// The result follows the order of `kAllPopoverWidgets`, whatever the order of the input. A full
// list given backwards therefore leaves nothing absent, and an empty one returns them all.
TEST(PopoverSectionsRules, AbsentSectionsInDeclaredOrder) {
    EXPECT_EQ(absentSections({W::powerFlow, W::energy}),
              (Sections{W::quickActions, W::modes, W::stats, W::powerMode, W::sleepControl}));
    EXPECT_EQ(absentSections({}),
              Sections(model::kAllPopoverWidgets.begin(), model::kAllPopoverWidgets.end()));
    EXPECT_EQ(absentSections(
                  Sections(model::kAllPopoverWidgets.rbegin(), model::kAllPopoverWidgets.rend())),
              Sections{});
}

class PopoverSectionsEditorTest : public testing::PageTest {
  protected:
    // Opens an editor on the given list. The earlier editor is destroyed first because it was
    // built on the model in use before `make` runs again, so a reference returned by an earlier
    // call is dead after this one.
    PopoverSectionsEditor& editor(Sections list) {
        editor_.reset();
        make();
        model::AppPreferences prefs = model->preferences.get();
        prefs.popoverWidgets = std::move(list);
        // Set before the editor is built, so its first rows already come from this list.
        model->setPreferences(prefs);
        editor_ = std::make_unique<PopoverSectionsEditor>(*model);
        editor_->show();
        settle();
        return *editor_;
    }
    // Reads through `editor_`, so `editor` must have been called first.
    QStringList menuNames() {
        QStringList names;
        for (QAction* action : editor_->addMenu()->actions()) names << action->text();
        return names;
    }
    // A member of the derived class, so it is destroyed before the model held by the base fixture.
    std::unique_ptr<PopoverSectionsEditor> editor_;
};

TEST_F(PopoverSectionsEditorTest, TheDefaultList) {
    auto& e = editor({W::powerFlow, W::energy});
    auto rows = e.rows();
    ASSERT_EQ(rows.size(), 2u);
    // The ends of the list have nowhere to go: the first row cannot move up and the last cannot
    // move down.
    EXPECT_FALSE(rows[0].up->isEnabled());
    EXPECT_TRUE(rows[0].down->isEnabled());
    EXPECT_TRUE(rows[1].up->isEnabled());
    EXPECT_FALSE(rows[1].down->isEnabled());
    EXPECT_EQ(rows[1].remove->accessibleName(), "Remove Apps Using Energy");
    EXPECT_TRUE(child<QWidget>(e, "addArea")->isVisible());
    EXPECT_EQ(menuNames(), (QStringList{"Quick Actions", "Charging Modes", "Battery Stats",
                                        "Energy Mode", "Sleep Control"}));
}

TEST_F(PopoverSectionsEditorTest, AddSectionLeavesRoomForItsChevron) {
    auto& e = editor({W::powerFlow});
    // Qt's own tool button sizes itself for the title alone and draws its menu arrow over the
    // title's end; ours asks for room for the chevron after it.
    QToolButton plain;
    // The plain button gets the same text, font, popup mode and menu, so the difference in width
    // comes from the button's own size hint and not from its content.
    plain.setText(e.addButton()->text());
    plain.setFont(e.addButton()->font());
    plain.setPopupMode(QToolButton::InstantPopup);
    plain.setMenu(e.addMenu());
    EXPECT_EQ(e.addButton()->text(), "Add section");
    EXPECT_GE(e.addButton()->sizeHint().width(), plain.sizeHint().width() + 12);
    // A good hint is not enough: the layout must also grant that width.
    EXPECT_GE(e.addButton()->width(), e.addButton()->sizeHint().width());
}

TEST_F(PopoverSectionsEditorTest, FullAndEmptyLists) {
    auto& full =
        editor(Sections(model::kAllPopoverWidgets.begin(), model::kAllPopoverWidgets.end()));
    EXPECT_EQ(full.rows().size(), 7u);
    EXPECT_FALSE(child<QWidget>(full, "addArea")->isVisible());

    // `full` must not be used from here on, since this call destroys its editor.
    auto& empty = editor({});
    EXPECT_TRUE(empty.rows().empty());
    EXPECT_TRUE(child<QWidget>(empty, "addArea")->isVisible());
    EXPECT_EQ(menuNames().size(), 7);
}

TEST_F(PopoverSectionsEditorTest, ButtonsEditTheStoredListAndRowsAreKept) {
    auto& e = editor({W::powerFlow, W::energy, W::stats});
    // Kept to show that a move reuses the row's widget: the same pointer is expected at index 0
    // afterwards.
    QWidget* energyRow = e.rows()[1].row;

    e.rows()[1].up->click();
    settle();
    EXPECT_EQ(prefs().popoverWidgets, (Sections{W::energy, W::powerFlow, W::stats}));
    EXPECT_EQ(e.rows()[0].row, energyRow);
    EXPECT_FALSE(e.rows()[0].up->isEnabled());

    e.rows()[0].remove->click();
    settle();
    EXPECT_EQ(prefs().popoverWidgets, (Sections{W::powerFlow, W::stats}));
    ASSERT_TRUE(savedPrefs());
    EXPECT_EQ(savedPrefs()->popoverWidgets, (Sections{W::powerFlow, W::stats}));

    // Added back, it goes to the end.
    const auto actions = e.addMenu()->actions();
    // The menu is searched by its text, and only after the removal has settled, because a section
    // is offered there only while it is absent from the list.
    auto energy = std::find_if(actions.begin(), actions.end(),
                               [](QAction* a) { return a->text() == "Apps Using Energy"; });
    ASSERT_NE(energy, actions.end());
    (*energy)->trigger();
    settle();
    EXPECT_EQ(prefs().popoverWidgets, (Sections{W::powerFlow, W::stats, W::energy}));
}

TEST_F(PopoverSectionsEditorTest, OneEntry) {
    auto& e = editor({W::modes});
    ASSERT_EQ(e.rows().size(), 1u);
    // A single row is both first and last, so both of its arrows are disabled.
    EXPECT_FALSE(e.rows()[0].up->isEnabled());
    EXPECT_FALSE(e.rows()[0].down->isEnabled());
    e.rows()[0].remove->click();
    settle();
    EXPECT_TRUE(prefs().popoverWidgets.empty());
    EXPECT_TRUE(e.rows().empty());
}

}  // namespace
}  // namespace tw::dashboard
