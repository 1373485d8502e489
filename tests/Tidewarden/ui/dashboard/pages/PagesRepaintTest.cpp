/*
 * Counts the paints of dashboard pages while a scripted battery reader feeds readings to the
 * model. A table of page factories drives the first test, where repeated readings must paint
 * nothing, and the second takes one page from it and changes the voltage. Both set the reading and
 * start the model, open the page until its first drawing is done, and only then attach the
 * counter, since earlier paints would otherwise be counted.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <memory>

#include "PageFixture.hpp"
#include "Tidewarden/ui/dashboard/pages/ChargingPane.hpp"
#include "Tidewarden/ui/dashboard/pages/GeneralSettingsPage.hpp"
#include "Tidewarden/ui/dashboard/pages/HealthPage.hpp"
#include "Tidewarden/ui/dashboard/pages/HistoryPage.hpp"
#include "Tidewarden/ui/dashboard/pages/PowerPage.hpp"
#include "Tidewarden/ui/dashboard/pages/ScheduleView.hpp"
#include "Tidewarden/ui/dashboard/pages/SystemPane.hpp"
#include "support/core/ScriptedBatteryReader.hpp"
#include "support/qt/PaintCount.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::dashboard {
namespace {

using MakePage = std::function<std::unique_ptr<QWidget>(model::AppModel&, model::NavigationState&)>;

struct PageCase {
    const char* name;
    MakePage make;
};

// The list is built once, on the first call. Its order matters: the voltage test takes the front
// entry and needs the history page there.
const std::vector<PageCase>& pages() {
    static const std::vector<PageCase> list = {
        {"history", [](auto& m, auto&) { return std::make_unique<HistoryPage>(m); }},
        {"charging",
         [](auto& m, auto& nav) {
             // This callback drops the function it is handed, so work the pane passes to it does
             // not run during the count.
             return std::make_unique<ChargingPane>(m, nav, [](double, std::function<void()>) {});
         }},
        {"power",
         [](auto& m, auto&) { return std::make_unique<PowerPage>(m, PowerPage::Places{}); }},
        {"schedule", [](auto& m, auto&) { return std::make_unique<ScheduleView>(m); }},
        {"general",
         [](auto& m, auto&) {
             return std::make_unique<GeneralSettingsPage>(m, GeneralSettingsPage::Services{});
         }},
        {"system",
         [](auto& m, auto&) { return std::make_unique<SystemPane>(m, SystemPane::Services{}); }},
    };
    return list;
}

// Every page hears of each change of the model, and a fast Mac changes it at every tick of the
// engine. A reading that changes nothing a page shows repaints none of it; one that changes a
// figure the page shows repaints that.
class PagesRepaintTest : public testing::PageTest {
  protected:
    std::unique_ptr<QWidget> open(const PageCase& c) {
        auto page = c.make(*model, navigation);
        page->resize(1040, 1400);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        settle();
        // The first readings and loads land, and what they start has finished drawing.
        for (int i = 0; i < 3; ++i) {
            advance(1);
            tickWith(reader->current);
            settle();
        }
        // The caller attaches its counter right after this, so drawing left over here would look
        // like a repaint caused by the next reading.
        EXPECT_TRUE(tw::testing::drawPending(page.get()));
        return page;
    }
};

TEST_F(PagesRepaintTest, AReadingThatChangesNothingAPageShowsRepaintsNone) {
    reader->current = tw::testing::ScriptedBatteryReader::pluggedIn(80);
    makeAndStart();
    for (const PageCase& c : pages()) {
        SCOPED_TRACE(c.name);
        auto page = open(c);
        // Declared after the page, so it is destroyed first, while the widget it was given still
        // exists.
        tw::testing::PaintCount count(page.get());
        for (int i = 0; i < 3; ++i) {
            advance(1);
            tickWith(reader->current);
            settle();
        }
        // A count of zero proves something only once pending drawing has been carried out.
        ASSERT_TRUE(tw::testing::drawPending(page.get()));
        EXPECT_EQ(count.total(), 0) << count.seen();
    }
}

TEST_F(PagesRepaintTest, TheBatteryDetailsRepaintWhenTheVoltageChanges) {
    reader->current = tw::testing::ScriptedBatteryReader::pluggedIn(80);
    makeAndStart();
    auto page = open(pages().front());
    tw::testing::PaintCount count(page.get());
    auto reading = reader->current;
    // Only the copy changes, so the voltage is the one figure that differs from the last reading.
    reading.voltageV += 0.25;
    advance(1);
    tickWith(reading);
    settle();
    EXPECT_TRUE(tw::testing::processEventsUntil([&] { return count.total() > 0; }));
}

}  // namespace
}  // namespace tw::dashboard
