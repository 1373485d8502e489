/*
 * Exercises the pair of energy mode pickers, one for battery and one for adapter, against a model
 * built by the fixture. Picks enter through the picker's signal or through choose(), and the tests
 * then read what reached the helper or which error the model holds. Changes made in the model show
 * in the widgets only after deliver().
 */
#include <gtest/gtest.h>

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/popover/PowerModeSection.hpp"
#include "support/qt/NamedChild.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::popover {
namespace {

using tw::testing::child;

// Whether any text line inside `root` reads `text`.
bool showsText(const QWidget& root, const QString& text) {
    // findChildren searches the whole tree below root but not root itself; the cast then drops
    // widgets that are not text lines.
    for (auto* w : root.findChildren<QWidget*>()) {
        if (auto* line = dynamic_cast<design::TextLine*>(w); line && line->text() == text)
            return true;
    }
    return false;
}

using shared::PowerMode;

class PowerModeSectionTest : public model::AppModelTest {
  protected:
    PowerModeSectionTest() { testing::qtApplication(); }

    // The hardware name has to be in the dependencies before the model is built from them, so each
    // name needs a new model.
    void makeOn(std::string hardware) {
        auto deps = dependencies();
        deps.hardwareModel = [hardware] { return hardware; };
        model = std::make_unique<model::AppModel>(std::move(deps));
    }
    void deliver() {
        pump();
        QCoreApplication::processEvents();
    }
    static int selected(const design::BrimSegmented* picker) { return picker->selection().toInt(); }
};

TEST_F(PowerModeSectionTest, HighIsOfferedOnlyWhereTheMacHasIt) {
    // The match is exact about case: "Mac15,9" gets three segments, while "mac15,9" and an empty
    // name fall back to two.
    const std::pair<const char*, int> cases[] = {
        {"Mac15,9", 3}, {"Mac17,2", 3}, {"Mac14,2", 2}, {"mac15,9", 2}, {"", 2}};
    for (const auto& [hardware, count] : cases) {
        SCOPED_TRACE(hardware);
        makeOn(hardware);
        PowerModeSection section(*model, true);
        EXPECT_EQ(child<design::BrimSegmented>(section, "batteryPicker")->segmentRects().size(),
                  count);
        EXPECT_EQ(child<design::BrimSegmented>(section, "adapterPicker")->segmentRects().size(),
                  count);
    }
}

TEST_F(PowerModeSectionTest, APickKeepsTheOtherSource) {
    make();
    model->helperStatus.set(model::HelperStatus::running("1.0"));
    // Battery is automatic and adapter is high, so a pick on one side that disturbed the other
    // would show.
    macModes = core::PowerModeSettings{PowerMode::automatic, PowerMode::high};
    model->powerModes().powerModes.set(macModes);
    PowerModeSection section(*model, true);
    EXPECT_TRUE(section.isEnabled());
    EXPECT_EQ(selected(child<design::BrimSegmented>(section, "adapterPicker")),
              static_cast<int>(PowerMode::high));
    // Empties the helper's record, so the next take() holds only what the pick causes.
    helper->take();

    Q_EMIT child<design::BrimSegmented>(section, "batteryPicker")
        ->picked(static_cast<int>(PowerMode::low));
    pump();
    EXPECT_EQ(helper->take(), (std::vector<std::string>{"powerMode(1, -b)"}));
    EXPECT_EQ(model->actionError.get(), std::nullopt);
}

TEST_F(PowerModeSectionTest, UnknownModesShowAutoAndNoHelperDisablesTheRows) {
    make();
    model->helperStatus.set(model::HelperStatus::notInstalled());
    PowerModeSection untitled(*model, false);
    EXPECT_FALSE(showsText(untitled, "Energy mode"));
    EXPECT_EQ(selected(child<design::BrimSegmented>(untitled, "batteryPicker")),
              static_cast<int>(PowerMode::automatic));
    EXPECT_EQ(selected(child<design::BrimSegmented>(untitled, "adapterPicker")),
              static_cast<int>(PowerMode::automatic));
    EXPECT_FALSE(untitled.isEnabled());

    helper->take();
    // Called directly because the disabled rows take no clicks; the refusal must come from the
    // model, as an error and with nothing sent to the helper.
    untitled.choose(true, PowerMode::low);
    pump();
    EXPECT_EQ(model->actionError.get(), std::string(model::PowerModes::powerModesNeedHelperText));
    EXPECT_TRUE(helper->take().empty());

    // The section built without a helper must enable itself once one runs, without being rebuilt.
    model->helperStatus.set(model::HelperStatus::running("1.0"));
    deliver();
    EXPECT_TRUE(untitled.isEnabled());
}

}  // namespace
}  // namespace tw::popover
