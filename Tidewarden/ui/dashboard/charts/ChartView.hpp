#pragma once

// The one chart widget of the dashboard. A chart is described by a `ChartModel` value (marks,
// scales, axes) that the concrete charts compute from their data; painting reads only the
// model, so a publication once a second costs one small computation and one paint.

#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Tidewarden/ui/dashboard/charts/ChartScale.hpp"
#include "Tidewarden/ui/dashboard/charts/MonotoneCubic.hpp"
#include "Tidewarden/ui/design/Color.hpp"

class QPainter;
class QPainterPath;

namespace tw::dashboard {

// The fill under a line down to 0 (or the scale's end nearest to it): the line's colour at
// `topOpacity` at the top of the plot fading to `bottomOpacity` at its bottom; equal opacities
// give a flat fill.
struct AreaStyle {
    qreal topOpacity = 0.12;
    qreal bottomOpacity = 0.12;
};

// A line through points ascending by time. x is seconds since the Unix epoch; a y that is not
// finite is no reading: the line and its area stop there and start again at the next reading,
// and a reading left alone between two such breaks is drawn as a dot.
struct LineSeries {
    QString name;
    std::vector<ChartPoint> points;
    design::Color color{0x000000, 0xFFFFFF};
    qreal width = 2;
    std::optional<std::pair<qreal, qreal>> dash;  // on and off lengths in points
    bool smoothed = true;                         // the monotone cubic, else straight segments
    bool roundCaps = true;                        // else butt caps and mitre joins
    std::optional<AreaStyle> area;
    std::optional<qreal> pointArea;  // round point marks of this area in square points
};

// A horizontal dashed reference line across the plot, optionally labelled above its trailing
// end.
struct RuleMark {
    double value = 0;
    design::Color color{0x000000, 0xFFFFFF};
    qreal opacity = 1;
    qreal width = 1;
    qreal dashOn = 4;
    qreal dashOff = 4;
    std::optional<QString> annotation;

    bool operator==(const RuleMark&) const = default;
};

// The value axis at the trailing edge: a grid line and a label per mark.
struct ValueAxis {
    std::optional<std::vector<double>> values;  // fixed marks; none for nice ticks
    int desiredCount = 5;
    std::function<QString(double)> label;  // none: `chartNumberText`
    qreal fontPoints = 9.975;
};

// A value axis whose marks are picked automatically (about `desiredCount` nice values), each a
// grid line and `label`'s text.
ValueAxis chartValueAxis(std::function<QString(double)> label, int desiredCount = 5);
// A value axis with marks at exactly `values`.
ValueAxis chartAxisMarks(std::vector<double> values, std::function<QString(double)> label);

struct ChartModel {
    QString title;                // the chart's accessible name
    ValueRange x{0, 1};           // seconds since the Unix epoch
    std::optional<ValueRange> y;  // none: automatic, with 0 inside
    std::vector<RuleMark> rules;
    std::vector<LineSeries> series;  // drawn in order
    std::optional<ValueAxis> valueAxis;
    // The time axis under the plot: grid lines and labels at round local times (see ChartTime).
    bool timeAxis = true;
    int timeTickCount = 5;
    bool legend = false;   // names and colours of the named series under the plot
    bool clipped = false;  // marks stop at the plot's edges
};

// The vertical scale a model is drawn on: its fixed scale, or the automatic one over every
// finite reading and rule.
ValueRange resolvedYDomain(const ChartModel& model);

// The stretches of `points` between readings that are not finite, each of at least one point.
std::vector<std::vector<ChartPoint>> runsOf(const std::vector<ChartPoint>& points);

// What a screen reader says about the chart: per named series its count of readings, lowest,
// highest and latest value; then the labelled rules.
QString chartAccessibleSummary(const ChartModel& model);

class ChartView final : public QWidget {
  public:
    explicit ChartView(QWidget* parent = nullptr);
    ~ChartView() override;

    void setModel(ChartModel model);
    const ChartModel& model() const { return model_; }

    // Time axis labels read in this zone and locale; the system's and the default by default.
    void setTimeZone(const QTimeZone& zone);
    void setLocale(const QLocale& locale);

    // Where the plot lies in the widget, and where a reading lands in it, at the current size.
    QRectF plotRect() const;
    QPointF position(ChartPoint point) const;

    // Where each rule's annotation stands, in the order of the rules that have one in range:
    // above the rule at its trailing end, or below it where a line crosses that place, or above
    // it on a plate of the card's colour where a line crosses both.
    struct PlacedAnnotation {
        QRectF box;
        bool backed = false;
    };
    std::vector<PlacedAnnotation> annotations() const;

    QSize sizeHint() const override { return {320, 170}; }
    QSize minimumSizeHint() const override { return {120, 60}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Layout;
    struct LayerKey;
    struct Label;
    struct Layers;
    Layout layout() const;
    LayerKey layerKey() const;
    // The placement kept for the current key, worked out again when the key changed.
    const Layers& layers() const;
    qreal mapX(const Layout& layout, double x) const;
    qreal mapY(const Layout& layout, double y) const;

    // Under the lines.
    void paintGrid(QPainter& painter, const Layout& layout) const;
    void paintRules(QPainter& painter, const Layout& layout) const;
    // The lines, drawn at every repaint.
    void paintSeries(QPainter& painter, const Layout& layout) const;
    void paintRun(QPainter& painter, const Layout& layout, const LineSeries& series,
                  const std::vector<ChartPoint>& mapped) const;
    void strokeLine(QPainter& painter, const LineSeries& series, const QColor& color,
                    const QPainterPath& line, const std::vector<CubicSegment>& segments) const;
    // Over the lines: the texts and swatches, placed once per key and kept.
    void placeAnnotations(const Layout& layout, std::vector<Label>& out) const;
    bool linesCross(const Layout& layout, const QRectF& box) const;
    void placeValueAxis(const Layout& layout, std::vector<Label>& out) const;
    void placeTimeAxis(const Layout& layout, std::vector<Label>& out) const;
    void placeLegend(const Layout& layout, std::vector<Label>& out) const;
    void drawLabels(QPainter& painter, const std::vector<Label>& labels) const;

    ChartModel model_;
    ValueRange yDomain_;
    QTimeZone zone_;
    QLocale locale_;
    // Counts the changes of what the kept layers show that their key cannot see by itself (rules,
    // legend, fonts, the time labels' zone and locale).
    std::uint64_t layerGeneration_ = 0;
    mutable std::unique_ptr<Layers> layers_;
};

}  // namespace tw::dashboard
