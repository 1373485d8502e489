/*
 * Checks the small chart card from the fields it is given to the pixels it repaints. Each card
 * test builds fields, hands them over with setFields and then asks the card what it shows: which
 * legend, whether there is a plot, which figures. One test skips the widget and looks at the chart
 * model made from the same fields. The later tests need a shown card and a running event loop,
 * because figures count up over time and paint events arrive after the change that caused them.
 */
#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QTest>
#include <algorithm>
#include <functional>
#include <map>

#include "Tidewarden/ui/dashboard/charts/MiniChartCard.hpp"
#include "Tidewarden/ui/design/DesignApp.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "platform/qt/ReduceMotion.hpp"
#include "platform/testing/qt/FixedReduceMotion.hpp"
#include "support/qt/PaintCount.hpp"

namespace tw::dashboard {
namespace {

const Date kEnd = dateFromUnixSeconds(1'773'481'260);

// Points lie 10 s apart and end at kEnd with the value 10, growing by 1 for each step into the
// past: six points run from 15 at kEnd - 50 s down to 10. They are made newest first and then
// reversed, so that time ascends.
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
    // Text widths depend on the font, so the limit is measured, not written down. The card is made
    // 2 pixels wider and then 2 pixels narrower than the full legend plus its insets on both
    // sides; the cut to whole pixels takes less than one and cannot cross the limit.
    card.resize(static_cast<int>(full + 2 * MiniChartCard::kInset + 2), 170);
    EXPECT_FALSE(card.compactLegend());
    card.resize(static_cast<int>(full + 2 * MiniChartCard::kInset - 2), 170);
    EXPECT_TRUE(card.compactLegend());
    // The compact form drops the unit and keeps the sign; a text without a unit stays as it is.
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
    // Of nine points 10 s apart, a 15 s range holds those at 0 and 10 s before the end. The 5 s
    // range below holds just one, too few for a line, so the plot goes.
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
    // A rule at 0 is a value like another and must not be taken for no rule.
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
    // Motion is a static setting that outlives this test, so it is switched off again at the end.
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
    // No events have run since setFields, so the count cannot have reached its end yet. The wait
    // below lets the event loop carry both figures there.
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
    // Motion was given a pointer to the local lessMotion, which must be taken back before that
    // object goes out of scope.
    design::Motion::setReduceMotion(nullptr);

    fields.value.reset();
    card.setFields(fields);
    EXPECT_EQ(card.shownValue(), std::nullopt);
    design::Motion::setEnabled(false);
}

// The rectangles each watched widget was asked to paint.
class PaintLog final : public QObject {
  public:
    // Qt drops the filter when the log is destroyed, so a log made for one case does not see the
    // paints of the next.
    explicit PaintLog(std::initializer_list<QWidget*> widgets) {
        for (QWidget* w : widgets) w->installEventFilter(this);
    }
    std::map<QObject*, std::vector<QRect>> rects;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            rects[watched].push_back(static_cast<QPaintEvent*>(event)->rect());
        // False lets the event go on to the widget, which still paints as usual.
        return false;
    }
};

// Fed once a second, a card repaints what changed: nothing for the same fields, the band above
// the plot for a new figure, the plot only for new marks.
TEST(MiniChartCard, RepaintsOnlyWhatChanged) {
    design::testing::designApp();
    MiniChartCard card;
    card.resize(340, 190);
    auto fields = powerLike();
    fields.value = QStringLiteral("12.4 W");
    card.setFields(fields);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    // The first full paint has to be over before a log exists, or it would be counted against the
    // first case.
    ASSERT_TRUE(tw::testing::drawPending(&card));
    ASSERT_TRUE(card.showsPlot());

    struct Case {
        const char* what;
        std::function<void(MiniChartCard::Fields&)> change;
        bool plot;    // the chart under the header repaints
        bool header;  // the band above it repaints
    };
    // The changes add up, since every case edits the same fields. The unchanged case has to come
    // first, while the fields are still those the card was given above.
    const std::vector<Case> table = {
        {"the same fields again", [](auto&) {}, false, false},
        {"a new headline figure", [](auto& f) { f.value = QStringLiteral("12.9 W"); }, false, true},
        {"a new legend figure", [](auto& f) { f.series[2].current = QStringLiteral("+17.1 W"); },
         false, true},
        {"a new reading",
         [](auto& f) {
             // The new point comes 10 s after the old end and the range moves along by 10 s, so it
             // stays 60 s wide.
             for (auto& s : f.series) s.points.push_back({addSeconds(kEnd, 10), 14});
             f.domain = {addSeconds(kEnd, -50), addSeconds(kEnd, 10)};
         },
         true, true},
    };
    for (const auto& c : table) {
        PaintLog log{&card, card.view()};
        c.change(fields);
        card.setFields(fields);
        ASSERT_TRUE(tw::testing::drawPending(&card));
        EXPECT_EQ(!log.rects[card.view()].empty(), c.plot) << c.what;
        EXPECT_EQ(!log.rects[&card].empty(), c.header || c.plot) << c.what;
        // Where the plot changes, the card may paint below its header too. The bounds are checked
        // just for the other cases; with no paint at all the loop has nothing to check.
        if (c.plot) continue;
        for (const QRect& r : log.rects[&card]) {
            EXPECT_TRUE(card.headerRect().contains(r)) << c.what << ": the card repainted below "
                                                       << "its header";
        }
    }
}

}  // namespace
}  // namespace tw::dashboard
