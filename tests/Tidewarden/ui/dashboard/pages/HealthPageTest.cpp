/*
 * Checks the health page's detail rows, its two-step loading and its behaviour when closed early.
 * The fixture fills a history store and holds background work, so a test decides when each query
 * runs: the trend comes first, and its arrival starts the query for the insight. The display half
 * is also tested alone with values handed to present(), without a model or a loader.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Tidewarden/ui/dashboard/charts/HistoryCharts.hpp"
#include "Tidewarden/ui/dashboard/pages/HealthPage.hpp"
#include "Tidewarden/ui/dashboard/pages/PagesFixture.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"

namespace tw::dashboard {
namespace {

// Voltage and current keep three decimals, so 12.3456 becomes "12.346 V", and the charge keeps
// one. The capacity has no thousands separator. A missing serial number shows a dash, and a row
// never carries a tone here.
TEST(HealthDetails, TheSnapshotsElectricalFigures) {
    core::BatterySnapshot s;
    s.voltageV = 12.3456;
    s.amperageA = -1.2344;
    s.nominalCapacity = 12345;
    s.rawPercent = 80.456;
    const auto rows = HealthView::detailRows(s);
    const std::vector<std::pair<QString, QString>> expected = {
        {"Voltage", "12.346 V"},       {"Current", "-1.234 A"}, {"Nominal capacity", "12345 mAh"},
        {"Hardware charge", "80.5 %"}, {"Serial number", "—"},
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].title, expected[i].first);
        EXPECT_EQ(rows[i].value, expected[i].second);
        EXPECT_FALSE(rows[i].tone);
    }
    // Markup characters in a serial number must come through unchanged as text.
    s.serial = "<b>F8Y</b>";
    EXPECT_EQ(HealthView::detailRows(s).back().value, QStringLiteral("<b>F8Y</b>"));

    // What the reader could not read (NaN) is no figure: a dash, never "nan V".
    s.voltageV = s.amperageA = s.rawPercent = std::numeric_limits<double>::quiet_NaN();
    const auto unread = HealthView::detailRows(s);
    // Row 2 is left out because the nominal capacity is not among the values set to NaN.
    for (std::size_t i : {0u, 1u, 3u}) EXPECT_EQ(unread[i].value, QStringLiteral("—")) << i;
}

class HealthPageTest : public testing::PagesTest {
  protected:
    // Stores two plugged-in samples a minute apart on each of five days; the trend later has five
    // points, one for each day and not one for each sample. Holding starts last, so queries wait
    // in background until a test runs them.
    HealthPageTest() {
        make();
        for (int day = 0; day < 5; ++day) {
            historyStore->insert(sample(day * 86400.0 + 600, 60, true));
            historyStore->insert(sample(day * 86400.0 + 660, 61, true));
        }
        holdBackground = true;
    }
};

TEST_F(HealthPageTest, LoadsTheTrendThenTheInsightOncePerShowing) {
    HealthView view(*model);
    settle();
    ASSERT_EQ(background.pending(), 1u);
    background.runNext();
    settle();
    EXPECT_EQ(view.loader().health.get().size(), 5u);
    EXPECT_TRUE(view.trendChart()->showsPlot());
    EXPECT_TRUE(view.insightCard()->isEmpty()) << "the insight comes second";

    ASSERT_EQ(background.pending(), 1u);
    background.runNext();
    settle();
    ASSERT_TRUE(view.loader().insight.get());
    EXPECT_FALSE(view.insightCard()->isEmpty());

    // An hour passes with the page open and nothing new is queued, so this page loads once and
    // does not poll.
    advance(3600);
    EXPECT_EQ(background.pending(), 0u) << "no reload while the page stays";

    // Shown again: a new page, a new load.
    HealthView again(*model);
    settle();
    EXPECT_EQ(background.pending(), 1u);
}

TEST_F(HealthPageTest, APageClosedDuringAQueryIsNotTouched) {
    auto view = std::make_unique<HealthView>(*model);
    settle();
    ASSERT_EQ(background.pending(), 1u);
    // The page goes while its query is still queued. The query then runs without an owner, and its
    // result must not start the insight load that would normally follow.
    view.reset();
    background.runNext();
    settle();
    EXPECT_EQ(background.pending(), 0u) << "a gone page asks for no insight";
}

TEST_F(HealthPageTest, TheDetailsCardNeedsAReading) {
    HealthView view(*model);
    settle();
    // The view is never shown, so isVisible() would be false in any case; isHidden() tells whether
    // the card itself was hidden.
    EXPECT_TRUE(view.detailsCard()->isHidden());
}

}  // namespace
}  // namespace tw::dashboard

namespace tw::dashboard {
namespace {

TEST(HealthDisplayView, TheDetailsFollowEachReadingAndGoWithoutOne) {
    design::testing::designApp();
    HealthDisplay display;
    core::BatterySnapshot s;
    s.serial = "C02";
    display.present({}, {std::nullopt, s, 35, 80});
    EXPECT_FALSE(display.detailsCard()->isHidden());
    // The values are the card's only labels, in row order.
    std::vector<design::TabularLabel*> rows;
    for (QWidget* child : display.detailsCard()->findChildren<QWidget*>()) {
        if (auto* value = dynamic_cast<design::TabularLabel*>(child)) rows.push_back(value);
    }
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows.back()->text(), QStringLiteral("C02"));
    s.serial.reset();
    // The labels collected above are read again after this call, so present() has to update them
    // in place; rebuilding the rows would leave those pointers dangling.
    display.present({}, {std::nullopt, s, 35, 80});
    EXPECT_EQ(rows.back()->text(), QStringLiteral("—"));
    display.present({}, {std::nullopt, std::nullopt, 35, 80});
    EXPECT_TRUE(display.detailsCard()->isHidden());
}

}  // namespace
}  // namespace tw::dashboard
