#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTimeZone>
#include <cmath>
#include <functional>

#include "../../design/DesignApp.hpp"
#include "Tidewarden/ui/dashboard/charts/ChartView.hpp"
#include "Tidewarden/ui/design/Appearance.hpp"

namespace tw::dashboard {
namespace {

constexpr double kStart = 1'773'446'400;  // a midnight in UTC

ChartModel levelChart() {
    ChartModel model;
    model.x = {kStart, kStart + 6 * 3600};
    model.y = ValueRange{0, 100};
    model.valueAxis = chartAxisMarks(
        {0, 50, 100}, [](double v) { return QString::number(v) + QStringLiteral(" %"); });
    RuleMark limit;
    limit.value = 80;
    limit.annotation = QStringLiteral("Limit 80 %");
    model.rules.push_back(limit);
    LineSeries line;
    line.name = QStringLiteral("Level");
    line.area = AreaStyle{};
    for (int i = 0; i <= 36; ++i)
        line.points.push_back({kStart + 600.0 * i, 50 + 30 * std::sin(i / 5.0)});
    model.series.push_back(line);
    model.legend = true;
    return model;
}

QImage drawn(ChartView& view) {
    QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::white);
    view.render(&image);
    return image;
}

void prepare(ChartView& view, QSize size, design::Appearance appearance) {
    view.setTimeZone(QTimeZone::utc());
    view.setLocale(QLocale::c());
    design::setAppearance(&view, appearance);
    view.resize(size);
}

// A chart keeps where its grid, labels and legend go between repaints. Each change below must
// come out exactly as a chart drawn afresh with the new state; a placement kept too long shows
// the old labels, rule or grid.
TEST(ChartView, AChartThatChangedDrawsAsAFreshOne) {
    design::testing::designApp();
    struct Case {
        const char* name;
        std::function<void(ChartModel&)> change;
        QSize size{360, 180};
        design::Appearance appearance = design::Appearance::light;
    };
    const std::vector<Case> cases = {
        {"only the line moves", [](ChartModel& m) { m.series[0].points[3].y = 12; }},
        {"the time range moves",
         [](ChartModel& m) {
             m.x = {kStart + 3600, kStart + 7 * 3600};
         }},
        {"the value range grows",
         [](ChartModel& m) {
             m.y = ValueRange{0, 200};
         }},
        {"a label text changes",
         [](ChartModel& m) {
             m.valueAxis->label = [](double v) { return QString::number(v) + QStringLiteral("%"); };
         }},
        {"the rule moves", [](ChartModel& m) { m.rules[0].value = 60; }},
        {"the annotation changes",
         [](ChartModel& m) { m.rules[0].annotation = QStringLiteral("Limit 60 %"); }},
        {"the legend's name changes",
         [](ChartModel& m) { m.series[0].name = QStringLiteral("Charge"); }},
        {"the value marks change",
         [](ChartModel& m) {
             m.valueAxis->values = {0, 25, 50, 75, 100};
         }},
        {"the chart is resized", [](ChartModel&) {}, QSize(300, 220)},
        {"the appearance turns dark", [](ChartModel&) {}, QSize(360, 180),
         design::Appearance::dark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChartView kept;
        prepare(kept, QSize(360, 180), design::Appearance::light);
        kept.setModel(levelChart());
        const QImage before = drawn(kept);

        ChartModel changed = levelChart();
        c.change(changed);
        kept.setModel(changed);
        design::setAppearance(&kept, c.appearance);
        kept.resize(c.size);

        ChartView fresh;
        prepare(fresh, c.size, c.appearance);
        fresh.setModel(changed);
        const QImage expected = drawn(fresh);
        EXPECT_NE(before, expected) << "the change shows in the picture";
        EXPECT_EQ(drawn(kept), expected);
        EXPECT_EQ(kept.plotRect(), fresh.plotRect());
    }
}

// A new zone or locale moves the time labels, though the model is the same.
TEST(ChartView, ANewZoneMovesTheTimeLabels) {
    design::testing::designApp();
    ChartView kept;
    prepare(kept, QSize(360, 180), design::Appearance::light);
    kept.setModel(levelChart());
    const QImage utc = drawn(kept);
    const QTimeZone east(5 * 3600 + 1800);
    kept.setTimeZone(east);

    ChartView fresh;
    prepare(fresh, QSize(360, 180), design::Appearance::light);
    fresh.setTimeZone(east);
    fresh.setModel(levelChart());
    EXPECT_NE(drawn(kept), utc);
    EXPECT_EQ(drawn(kept), drawn(fresh));
}

// The limit's label stands above the rule at its trailing end, where readers look for it. A
// level held just above the limit runs through that place; the label then stands below the rule,
// and where lines cross both places, above it on a plate that keeps it readable. Wherever it
// stands unbacked, no line crosses it.
TEST(ChartView, TheLimitLabelStandsWhereNoLineCrossesIt) {
    design::testing::designApp();
    enum class Place { above, below, backed };
    struct Case {
        const char* name;
        std::function<double(int)> level;  // of each of 37 readings
        Place expected;
    };
    const std::vector<Case> cases = {
        {"well below the limit", [](int) { return 50.0; }, Place::above},
        {"held just above it", [](int i) { return i < 20 ? 50.0 + i : 83.0; }, Place::below},
        {"held just below it", [](int i) { return i < 20 ? 50.0 + i : 77.0; }, Place::above},
        {"crossing it at the end", [](int i) { return i % 2 ? 70.0 : 90.0; }, Place::backed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChartModel model = levelChart();
        model.series[0].points.clear();
        for (int i = 0; i <= 36; ++i)
            model.series[0].points.push_back({kStart + 600.0 * i, c.level(i)});
        ChartView view;
        prepare(view, QSize(360, 180), design::Appearance::light);
        view.setModel(model);
        const auto placed = view.annotations();
        ASSERT_EQ(placed.size(), 1u);
        const QRectF box = placed[0].box;
        const qreal rule = view.position({kStart, 80}).y();
        EXPECT_EQ(placed[0].backed, c.expected == Place::backed);
        if (c.expected == Place::below) {
            EXPECT_GT(box.top(), rule);
        } else {
            EXPECT_LT(box.bottom(), rule);
        }
        EXPECT_NEAR(box.right(), view.plotRect().right(), 0.01) << "at the trailing end";
        if (c.expected == Place::backed) continue;
        for (std::size_t i = 1; i < model.series[0].points.size(); ++i) {
            const QRectF piece = QRectF(view.position(model.series[0].points[i - 1]),
                                        view.position(model.series[0].points[i]))
                                     .normalized()
                                     .adjusted(-1, -1, 1, 1);
            EXPECT_FALSE(piece.intersects(box)) << "the line crosses the label at reading " << i;
        }
    }
}

}  // namespace
}  // namespace tw::dashboard
