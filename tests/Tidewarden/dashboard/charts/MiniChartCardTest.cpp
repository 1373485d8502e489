/*
 * Checks how a small chart card turns one set of fields into a headline, a legend and a plot, and
 * how miniChartModel maps the same fields to a drawing model. The tests take fields from a helper
 * with three series, change a part, hand them over and read the result, mostly at once. A card
 * needs the Qt application, so the card tests call designApp first. Motion settings are shared by
 * the whole process, so the test that turns motion on turns it off again at its end.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Tidewarden/dashboard/charts/MiniChartCard.hpp"
#include "Tidewarden/design/DesignApp.hpp"
#include "Tidewarden/design/Motion.hpp"
#include "Tidewarden/design/Palette.hpp"
#include "platform/qt/ReduceMotion.hpp"
#include "platform/testing/qt/FixedReduceMotion.hpp"

namespace tw::dashboard {
namespace {

// Points and ranges are offsets from this fixed time, so no result depends on the wall clock.
const Date kEnd = dateFromUnixSeconds(1'773'481'260);

// Points are made newest first, ten seconds apart, then reversed into rising time. With 6 points
// the first lies 50 s before kEnd with the value 15, and the last at kEnd with 10.
MiniSeries series(const char* name, int points, std::optional<QString> current) {
    MiniSeries s{QString::fromLatin1(name), design::Palette::accent(), {}, std::move(current)};
    for (int i = 0; i < points; ++i) s.points.push_back({addSeconds(kEnd, -i * 10.0), 10.0 + i});
    std::reverse(s.points.begin(), s.points.end());
    return s;
}

MiniChartCard::Fields powerLike() {
    MiniChartCard::Fields f;
    f.title = QStringLiteral("Power");
    f.series = {series("Mac", 6, QStringLiteral("12.4 W")),
                series("Charger", 6, QStringLiteral("31.2 W")),
                series("Battery", 6, QStringLiteral("+18.3 W"))};
    f.domain = {addSeconds(kEnd, -60), kEnd};
    f.rule = 0;
    f.emptyText = QStringLiteral("Collecting readings…");
    return f;
}

TEST(MiniChartCard, NarrowCardTakesTheCompactLegend) {
    design::testing::designApp();
    MiniChartCard card;
    card.setFields(powerLike());
    const qreal full = miniLegendWidth(card.fields().series, false);
    const qreal compact = miniLegendWidth(card.fields().series, true);
    ASSERT_LT(compact, full);
    // The cast drops the fraction, so this width still exceeds the full legend and both insets by
    // more than 1 pixel, while the narrower one below falls at least 2 short, whatever width the
    // font gives the legend.
    card.resize(static_cast<int>(full + 2 * MiniChartCard::kInset + 2), 170);
    EXPECT_FALSE(card.compactLegend());
    card.resize(static_cast<int>(full + 2 * MiniChartCard::kInset - 2), 170);
    EXPECT_TRUE(card.compactLegend());
    EXPECT_EQ(compactCurrent(QStringLiteral("+1.2 W")), "+1.2");
    EXPECT_EQ(compactCurrent(QStringLiteral("Off")), "Off");
}

TEST(MiniChartCard, LegendNeedsTwoSeriesAndPlotTwoPointsInTheRange) {
    design::testing::designApp();
    MiniChartCard card;
    auto fields = powerLike();
    card.setFields(fields);
    EXPECT_TRUE(card.legendShown());
    EXPECT_TRUE(card.showsPlot());

    fields.series = {series("Battery", 1, std::nullopt)};
    card.setFields(fields);
    EXPECT_FALSE(card.legendShown());
    EXPECT_FALSE(card.showsPlot());

    // Points outside the range do not count and are not drawn.
    fields.series = {series("Battery", 9, std::nullopt)};
    // The 9 points lie 0, 10, 20 and so on up to 80 s before the end. A range of 15 s takes in two
    // of them; the 5 s range further down takes in one, too few for a plot.
    fields.domain = {addSeconds(kEnd, -15), kEnd};
    card.setFields(fields);
    EXPECT_EQ(card.view()->model().series[0].points.size(), 2u);
    fields.domain = {addSeconds(kEnd, -5), kEnd};
    card.setFields(fields);
    EXPECT_FALSE(card.showsPlot());
}

TEST(MiniChartModel, RuleFirstAreaOnlyUnderTheFirstSeriesAndThreeMarks) {
    auto fields = powerLike();
    fields.area = true;
    const ChartModel model = miniChartModel(fields);
    ASSERT_EQ(model.rules.size(), 1u);
    EXPECT_EQ(model.rules[0].value, 0);
    EXPECT_EQ(model.rules[0].dashOn, 3);
    ASSERT_EQ(model.series.size(), 3u);
    ASSERT_TRUE(model.series[0].area);
    EXPECT_DOUBLE_EQ(model.series[0].area->topOpacity, 0.22);
    EXPECT_DOUBLE_EQ(model.series[0].area->bottomOpacity, 0.02);
    EXPECT_FALSE(model.series[1].area);
    EXPECT_TRUE(model.clipped);
    EXPECT_FALSE(model.timeAxis);
    EXPECT_EQ(model.valueAxis->desiredCount, 3);
    EXPECT_EQ(model.valueAxis->label(2.5), "2.5");
    EXPECT_DOUBLE_EQ(model.x.span(), 60);
}

// The headline and the legend count to a new figure; a series' first figure and a change to a
// text of another kind ("Off") land at once, and so does every change with less motion asked.
TEST(MiniChartCard, FiguresCountToTheirNewValue) {
    design::testing::designApp();
    design::Motion::setEnabled(true);
    MiniChartCard card;
    card.show();
    auto fields = powerLike();
    fields.value = QStringLiteral("20.0 W");
    card.setFields(fields);
    EXPECT_EQ(card.shownValue(), QStringLiteral("20.0 W"));
    EXPECT_EQ(card.shownCurrent("Mac"), QStringLiteral("12.4 W"));

    fields.value = QStringLiteral("30.0 W");
    fields.series[0].current = QStringLiteral("14.4 W");
    fields.series[1].current = QStringLiteral("Off");
    card.setFields(fields);
    // Read before the event loop runs again, so the count is still under way; the wait below lets
    // it finish.
    EXPECT_NE(card.shownValue(), QStringLiteral("30.0 W"));
    EXPECT_NE(card.shownCurrent("Mac"), QStringLiteral("14.4 W"));
    EXPECT_EQ(card.shownCurrent("Charger"), QStringLiteral("Off"));
    EXPECT_TRUE(design::testing::processEventsUntil([&] {
        return card.shownValue() == QStringLiteral("30.0 W") &&
               card.shownCurrent("Mac") == QStringLiteral("14.4 W");
    }));

    platform::qt::FixedReduceMotion lessMotion(true);
    design::Motion::setReduceMotion(&lessMotion);
    fields.value = QStringLiteral("40.0 W");
    card.setFields(fields);
    EXPECT_EQ(card.shownValue(), QStringLiteral("40.0 W"));
    // The setting was given the address of a local object, so it is cleared before that object
    // goes out of scope.
    design::Motion::setReduceMotion(nullptr);

    // Without a value the headline shows no figure at all, rather than keeping the last one.
    fields.value.reset();
    card.setFields(fields);
    EXPECT_EQ(card.shownValue(), std::nullopt);
    design::Motion::setEnabled(false);
}

}  // namespace
}  // namespace tw::dashboard
