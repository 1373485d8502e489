/*
 * Checks that a section hosting a caller-supplied widget tells it active or inactive just when the
 * shared popover layout opens or closes, and copes with having no widget.
 */
#include <gtest/gtest.h>

#include "Tidewarden/ui/design/PopoverLayout.hpp"
#include "Tidewarden/ui/popover/PowerFlowSection.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::popover {
namespace {

TEST(PowerFlowSectionTest, ThePictureIsActiveOnlyWhileThePopoverIsOpen) {
    testing::qtApplication();
    auto& panel = design::PopoverLayout::shared();
    panel.setOpen(false);
    // Declared before the section, whose callback writes to it, so it outlives the section.
    std::vector<bool> told;
    PowerFlowSection::Picture picture;
    picture.make = [] { return new QWidget; };
    picture.setActive = [&told](QWidget*, bool active) { told.push_back(active); };
    PowerFlowSection section(panel, std::move(picture));
    ASSERT_NE(section.picture(), nullptr);
    EXPECT_EQ(told, (std::vector<bool>{false}));

    panel.setOpen(true);
    panel.setMaxHeight(500);  // another change of the layout tells the picture nothing new
    panel.setOpen(false);
    EXPECT_EQ(told, (std::vector<bool>{false, true, false}));
    panel.setMaxHeight(std::nullopt);

    PowerFlowSection empty(panel, {});
    EXPECT_EQ(empty.picture(), nullptr);
    // With an empty Picture both flips must pass without calling the unset setActive.
    panel.setOpen(true);
    panel.setOpen(false);
}

}  // namespace
}  // namespace tw::popover
