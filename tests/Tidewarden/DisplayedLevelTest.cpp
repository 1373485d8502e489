// The level a user reads in the menu-bar item, the popover and the overview is the level the
// charge engine holds the battery by, for every kind of reading: a raw percentage that is a
// number, one that is not, and no reading at all.

#include <gtest/gtest.h>

#include <QMenu>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/ui/dashboard/DashboardBinding.hpp"
#include "Tidewarden/ui/dashboard/OverviewView.hpp"
#include "Tidewarden/ui/design/ChargeBar.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/popover/PopoverView.hpp"
#include "Tidewarden/ui/statusitem/StatusItemController.hpp"
#include "Tidewarden/ui/statusitem/StatusItemHost.hpp"
#include "core/charge/ChargeController.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw {
namespace {

// A menu-bar item that keeps what it was asked to show.
class RecordingStatusItemHost final : public statusitem::StatusItemHost {
  public:
    // Keeps each look in order, so the test can take the last one as what is now on display.
    void setLook(const statusitem::StatusItemLook& look) override { looks.push_back(look); }
    void setToolTip(const QString&) override {}
    std::optional<QRect> iconGeometry() const override { return QRect(600, 0, 22, 24); }
    void showMenu(QMenu&, QPoint) override {}

    std::vector<statusitem::StatusItemLook> looks;
};

// One row of the table: a battery reading and the choice of percentage, followed by what the views
// must show for them. The text and the menu-bar figure are whole numbers, while the bar keeps the
// fraction: 79.5 gives 80, "80%" and a bar at 79.5.
struct Case {
    const char* name;
    std::optional<double> raw;  // none: the battery could not be read at all
    bool hardware;
    // Checked against the engine's own level as well, but only when there is a reading; without
    // one it is 0.
    int menuBarPercent;
    std::string text;
    double bar;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Runs one engine on a scripted battery and builds the three views on the same model, so a
// difference between them comes from the views and not from their input. Call readBattery before
// making a view.
class DisplayedLevelTest : public model::AppModelTest, public ::testing::WithParamInterface<Case> {
  protected:
    // Qt widgets can't be created without an application object, so it is set up before a test
    // body builds its views.
    DisplayedLevelTest() { testing::qtApplication(); }
    // The body of a destructor runs before members and bases are destroyed, so the views go while
    // the host and the fixture's model still exist.
    ~DisplayedLevelTest() override {
        statusItem.reset();
        popoverView.reset();
        overview.reset();
    }

    // A model whose engine has read the case's battery (at 77 % by macOS) and decided with the
    // case's choice of percentage.
    void readBattery(const Case& c) {
        // 77 stays the macOS percentage in each case that can be read; only the raw percentage
        // varies. An absent raw value makes the whole read fail, not just that field.
        reader->current = testing::ScriptedBatteryReader::pluggedIn(77);
        if (c.raw)
            reader->current.rawPercent = *c.raw;
        else
            reader->failWith = "The battery could not be read.";
        makeAndStart();
        // The settings go in before the tick, so the tick already decides by the case's choice of
        // percentage. The limit of 90 is checked later on the menu-bar item.
        run(model->engine().updateSettings([&](core::ChargeSettings& s) {
            s.useHardwarePercentage = c.hardware;
            s.chargeLimit = 90;
        }));
        run(model->engine().tick());
        // Alternates between the fixture's pump and Qt's event queue, so that work one of them
        // queues for the other also gets its turn. The number of rounds is fixed; nothing here
        // waits for a condition.
        for (int i = 0; i < 5; ++i) {
            pump();
            QCoreApplication::processEvents();
        }
    }

    // Declared before statusItem, which is given this host, so that it is also destroyed after it.
    RecordingStatusItemHost host;
    std::unique_ptr<statusitem::StatusItemController> statusItem;
    std::unique_ptr<popover::PopoverView> popoverView;
    std::unique_ptr<dashboard::OverviewView> overview;
};

TEST_P(DisplayedLevelTest, EveryViewShowsTheLevelTheEngineHoldsBy) {
    const Case& c = GetParam();
    readBattery(c);
    const auto& snapshot = model->engine().snapshot().get();
    // Makes sure the case set up what it claims: a snapshot exactly when there is a raw value, NaN
    // and infinity included. Otherwise the test stops here.
    ASSERT_EQ(snapshot.has_value(), c.raw.has_value());
    // The table's figures are the engine's own level for the reading.
    if (snapshot) {
        EXPECT_EQ(core::ChargeController::level(*snapshot, model->engine().settings().get()),
                  c.menuBarPercent);
    }

    statusItem = std::make_unique<statusitem::StatusItemController>(
        *model, statusitem::StatusItemController::Dependencies{
                    host, router, updater, executor, {}, [] {}, {}, {}});
    // Calling back() on an empty vector is undefined, so the test has to stop if the controller
    // hasn't set a look yet.
    ASSERT_FALSE(host.looks.empty());
    EXPECT_EQ(host.looks.back().percent, c.menuBarPercent) << "menu-bar item";
    EXPECT_EQ(host.looks.back().limit, 90) << "menu-bar item";

    popoverView = std::make_unique<popover::PopoverView>(
        popover::PopoverView::Dependencies{*model, router, executor, [] {}},
        popover::PopoverView::Places{});
    auto* popoverLevel = popoverView->findChild<design::TextLine*>(QStringLiteral("popoverLevel"));
    auto* popoverBar =
        popoverView->findChild<design::ChargeBar*>(QStringLiteral("popoverChargeBar"));
    // findChild returns null when no child has both the type and the object name. Renaming either
    // object in the popover therefore ends the test here, before the pointers are used.
    ASSERT_TRUE(popoverLevel && popoverBar);
    EXPECT_EQ(popoverLevel->text().toStdString(), c.text) << "popover";
    // Compared with the unrounded figure, so a bar drawn from the rounded text's number would fail
    // for 79.5 and 79.4.
    EXPECT_DOUBLE_EQ(popoverBar->fields().percent, c.bar) << "popover";

    // The unique_ptr takes over the returned view, and the fixture's destructor deletes it.
    overview.reset(dashboard::makeOverviewView(*model, navigation, dashboard::DashboardHosts{}));
    // Lets events queued while the overview was built run before its label and bar are read.
    QCoreApplication::processEvents();
    auto* overviewLevel =
        overview->findChild<design::TabularLabel*>(QStringLiteral("chargeCardLevel"));
    auto* overviewBar = overview->findChild<design::ChargeBar*>(QStringLiteral("chargeCardBar"));
    ASSERT_TRUE(overviewLevel && overviewBar);
    EXPECT_EQ(overviewLevel->text().toStdString(), c.text) << "overview";
    EXPECT_DOUBLE_EQ(overviewBar->fields().percent, c.bar) << "overview";
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// With hardware off, a raw 79.5 is ignored and 77 is shown. With it on, 79.5 rounds away from zero
// to 80 and 79.4 rounds down to 79, while NaN and infinity fall back to 77. A failed read shows a
// dash and an empty bar. The lambda makes each name part of the test's name, so names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Readings, DisplayedLevelTest,
    ::testing::Values(Case{"macOSPercent", 79.5, false, 77, "77%", 77},
                      Case{"rawPercentRoundedHalfAway", 79.5, true, 80, "80%", 79.5},
                      Case{"rawPercentRoundedDown", 79.4, true, 79, "79%", 79.4},
                      Case{"rawNotANumberShowsMacOSPercent", kNaN, true, 77, "77%", 77},
                      Case{"rawInfiniteShowsMacOSPercent", kInfinity, true, 77, "77%", 77},
                      Case{"noReading", std::nullopt, true, 0, "—", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw
