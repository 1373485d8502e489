#include "Tidewarden/ui/dashboard/charts/ChartView.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <span>

#include "Tidewarden/ui/dashboard/charts/ChartText.hpp"
#include "Tidewarden/ui/dashboard/charts/ChartTime.hpp"
#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::dashboard {
namespace {

constexpr qreal kAxisGap = 6;        // between the plot and its value labels
constexpr qreal kTimeLabelGap = 4;   // between the plot and the time labels
constexpr qreal kAnnotationGap = 3;  // between a rule and its annotation
constexpr qreal kTimeLabelPoints = 9.975;
constexpr qreal kLegendPoints = 10.45;
constexpr qreal kLegendSwatch = 8;
constexpr qreal kLegendHeight = 18;
constexpr std::size_t kStrokeChunk = 16;

const QFont& labelFont(qreal points) {
    static const QFont small = design::Typography::font(design::Face::regular, 9.5);
    static const QFont regular = design::Typography::font(design::Face::regular, 9.975);
    return points < 9.7 ? small : regular;
}

const QFont& annotationFont() {
    return labelFont(9.975);
}

const QFont& legendFont() {
    static const QFont font = design::Typography::font(design::Face::regular, kLegendPoints);
    return font;
}

qreal lineHeight(const QFont& font) {
    return design::ExactText::ascent(font) + design::ExactText::descent(font);
}

QString valueLabel(const ChartModel& model, ValueRange domain, double value) {
    if (model.valueAxis && model.valueAxis->label) return model.valueAxis->label(value);
    const int count = model.valueAxis ? model.valueAxis->desiredCount : 5;
    return tickText(value, tickStep(domain, count));
}

QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(static_cast<float>(std::clamp<qreal>(color.alphaF() * opacity, 0, 1)));
    return color;
}

void appendSegments(QPainterPath& path, std::span<const CubicSegment> segments) {
    for (const auto& s : segments) {
        // A piece less than a point wide stays within that point of its chord (the curve keeps
        // inside its ends' box), so a straight line draws it the same at a fraction of the cost.
        if (std::abs(s.to.x - s.from.x) < 1) {
            path.lineTo(QPointF(s.to.x, s.to.y));
            continue;
        }
        path.cubicTo(QPointF(s.control1.x, s.control1.y), QPointF(s.control2.x, s.control2.y),
                     QPointF(s.to.x, s.to.y));
    }
}

// Whether what is placed for `a` holds for `b` too, as far as the key cannot tell: rules, legend,
// axes and the texts of the value labels (the model's label function cannot be compared, its
// texts can). The ranges and the size are in the key itself.
bool samePlacement(const ChartModel& a, ValueRange aDomain, const ChartModel& b,
                   ValueRange bDomain) {
    const auto legend = [](const ChartModel& m) {
        std::vector<std::pair<QString, design::Color>> entries;
        if (!m.legend) return entries;
        for (const auto& s : m.series) {
            if (!s.name.isEmpty()) entries.emplace_back(s.name, s.color);
        }
        return entries;
    };
    const auto axis = [](const ChartModel& m, ValueRange domain) {
        QStringList texts;
        if (!m.valueAxis) return texts;
        texts << QString::number(m.valueAxis->fontPoints);
        const auto& a = *m.valueAxis;
        for (double tick : a.values ? *a.values : niceTicks(domain, a.desiredCount))
            texts << QString::number(tick) << valueLabel(m, domain, tick);
        return texts;
    };
    return a.rules == b.rules && a.clipped == b.clipped && a.timeAxis == b.timeAxis &&
           a.timeTickCount == b.timeTickCount && a.legend == b.legend &&
           a.valueAxis.has_value() == b.valueAxis.has_value() && legend(a) == legend(b) &&
           axis(a, aDomain) == axis(b, bDomain);
}

}  // namespace

ValueAxis chartValueAxis(std::function<QString(double)> label, int desiredCount) {
    ValueAxis axis;
    axis.desiredCount = desiredCount;
    axis.label = std::move(label);
    return axis;
}

ValueAxis chartAxisMarks(std::vector<double> values, std::function<QString(double)> label) {
    ValueAxis axis;
    axis.values = std::move(values);
    axis.label = std::move(label);
    return axis;
}

ValueRange resolvedYDomain(const ChartModel& model) {
    if (model.y) return *model.y;
    std::vector<double> values;
    for (const auto& series : model.series) {
        for (const auto& point : series.points) values.push_back(point.y);
    }
    for (const auto& rule : model.rules) values.push_back(rule.value);
    const int count = model.valueAxis ? model.valueAxis->desiredCount : 5;
    return automaticDomain(values, count);
}

std::vector<std::vector<ChartPoint>> runsOf(const std::vector<ChartPoint>& points) {
    std::vector<std::vector<ChartPoint>> runs;
    std::vector<ChartPoint> current;
    for (const auto& point : points) {
        if (std::isfinite(point.x) && std::isfinite(point.y)) {
            current.push_back(point);
        } else if (!current.empty()) {
            runs.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) runs.push_back(std::move(current));
    return runs;
}

QString chartAccessibleSummary(const ChartModel& model) {
    const ValueRange domain = resolvedYDomain(model);
    QStringList parts;
    for (const auto& series : model.series) {
        if (series.name.isEmpty()) continue;
        int count = 0;
        double lowest = 0;
        double highest = 0;
        double latest = 0;
        for (const auto& point : series.points) {
            if (!std::isfinite(point.y)) continue;
            lowest = count == 0 ? point.y : std::min(lowest, point.y);
            highest = count == 0 ? point.y : std::max(highest, point.y);
            latest = point.y;
            ++count;
        }
        if (count == 0) {
            parts << series.name + QStringLiteral(": no readings");
            continue;
        }
        parts << QStringLiteral("%1: %2 readings, lowest %3, highest %4, latest %5")
                     .arg(series.name)
                     .arg(count)
                     .arg(valueLabel(model, domain, lowest), valueLabel(model, domain, highest),
                          valueLabel(model, domain, latest));
    }
    for (const auto& rule : model.rules) {
        if (rule.annotation) parts << *rule.annotation;
    }
    return parts.join(QStringLiteral(". "));
}

struct ChartView::Layout {
    QRectF plot;
    std::vector<double> valueTicks;
    std::vector<double> timeTicks;
    qreal valueLabelWidth = 0;
    QRectF legend;
};

ChartView::ChartView(QWidget* parent)
    : QWidget(parent), zone_(QTimeZone::systemTimeZone()), locale_() {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setModel(ChartModel{});
}

void ChartView::setModel(ChartModel model) {
    const ValueRange domain = resolvedYDomain(model);
    // Where an annotation stands depends on where the lines run, which the key does not see.
    const bool annotated = std::any_of(model.rules.begin(), model.rules.end(),
                                       [](const RuleMark& rule) { return rule.annotation; });
    if (annotated || !samePlacement(model_, yDomain_, model, domain)) ++layerGeneration_;
    model_ = std::move(model);
    yDomain_ = domain;
    setAccessibleName(model_.title);
    setAccessibleDescription(chartAccessibleSummary(model_));
    update();
}

void ChartView::setTimeZone(const QTimeZone& zone) {
    zone_ = zone;
    ++layerGeneration_;
    update();
}

void ChartView::setLocale(const QLocale& locale) {
    locale_ = locale;
    ++layerGeneration_;
    update();
}

ChartView::Layout ChartView::layout() const {
    Layout out;
    QRectF area(rect());
    if (model_.legend) {
        out.legend =
            QRectF(area.left(), area.bottom() - kLegendHeight, area.width(), kLegendHeight);
        area.setBottom(out.legend.top());
    }
    qreal top = 0;
    qreal bottom = 0;
    qreal trailing = 0;
    if (model_.valueAxis) {
        const auto& axis = *model_.valueAxis;
        out.valueTicks = axis.values ? *axis.values : niceTicks(yDomain_, axis.desiredCount);
        const QFont& font = labelFont(axis.fontPoints);
        for (double tick : out.valueTicks) {
            out.valueLabelWidth =
                std::max(out.valueLabelWidth,
                         design::TabularText::width(font, valueLabel(model_, yDomain_, tick)));
        }
        trailing = std::ceil(out.valueLabelWidth) + kAxisGap;
        // Room for half a label above the top mark and below the bottom one.
        top = bottom = std::ceil(lineHeight(font) / 2);
    }
    if (model_.timeAxis) {
        bottom =
            std::max(bottom, kTimeLabelGap + std::ceil(lineHeight(labelFont(kTimeLabelPoints))));
    }
    out.plot = QRectF(area.left(), area.top() + top, std::max<qreal>(1, area.width() - trailing),
                      std::max<qreal>(1, area.height() - top - bottom));

    // A label above a rule near the top needs the room above the plot; shrink the plot until
    // it fits (twice, since shrinking moves the rule).
    const qreal annotationHeight = lineHeight(annotationFont()) + kAnnotationGap;
    for (int pass = 0; pass < 2; ++pass) {
        qreal need = 0;
        for (const auto& rule : model_.rules) {
            if (!rule.annotation || !yDomain_.contains(rule.value)) continue;
            const qreal y = mapLinear(rule.value, yDomain_, out.plot.bottom(), out.plot.top());
            need = std::max(need, area.top() + annotationHeight - y);
        }
        if (need <= 0) break;
        out.plot.setTop(std::min(out.plot.bottom() - 1, out.plot.top() + need));
    }
    if (model_.timeAxis)
        out.timeTicks = timeTicks(model_.x.lower, model_.x.upper, model_.timeTickCount, zone_);
    return out;
}

// What does not move between frames is worked out once and kept: where the grid lines lie and
// where each text and legend swatch goes, with its text and colour. A repaint whose key still
// holds draws those as they were placed, and works out only the lines. Everything is still
// drawn in turn on the chart itself rather than kept as pixels: a text's edges and a grid
// crossing blend with whatever lies under the chart, and a kept image, blended over it later,
// would come out a shade different (and cost more to copy than the few lines and texts cost to
// draw). The placement is worked out again only when what it shows changes: size, appearance,
// ranges, ticks, label texts, rules, legend, fonts, the time labels' zone and locale.
struct ChartView::LayerKey {
    QSize size;
    design::Appearance appearance = design::Appearance::light;
    ValueRange x;
    ValueRange y;
    std::uint64_t generation = 0;

    bool operator==(const LayerKey&) const = default;
};

// A text or a legend swatch, placed.
struct ChartView::Label {
    enum class Kind { tabular, exact, swatch };
    Kind kind = Kind::tabular;
    QPointF at;  // a text's left end on its baseline; a swatch's centre
    const QFont* font = nullptr;
    QString text;
    QColor color;
    QRectF box{};      // a text's extent (annotations only)
    QColor backing{};  // a plate behind the text; invalid for none
};

struct ChartView::Layers {
    LayerKey key;
    Layout layout;
    std::vector<Label> over;
};

ChartView::~ChartView() = default;

ChartView::LayerKey ChartView::layerKey() const {
    return {size(), design::appearanceOf(this), model_.x, yDomain_, layerGeneration_};
}

const ChartView::Layers& ChartView::layers() const {
    LayerKey key = layerKey();
    if (layers_ && layers_->key == key) return *layers_;
    auto fresh = std::make_unique<Layers>();
    fresh->layout = layout();
    const Layout& l = fresh->layout;
    placeAnnotations(l, fresh->over);
    placeValueAxis(l, fresh->over);
    placeTimeAxis(l, fresh->over);
    placeLegend(l, fresh->over);
    fresh->key = std::move(key);
    layers_ = std::move(fresh);
    return *layers_;
}

QRectF ChartView::plotRect() const {
    return layers().layout.plot;
}

std::vector<ChartView::PlacedAnnotation> ChartView::annotations() const {
    std::vector<PlacedAnnotation> out;
    for (const auto& label : layers().over) {
        if (!label.box.isEmpty()) out.push_back({label.box, label.backing.isValid()});
    }
    return out;
}

QPointF ChartView::position(ChartPoint point) const {
    const QRectF plot = plotRect();
    return {mapLinear(point.x, model_.x, plot.left(), plot.right()),
            mapLinear(point.y, yDomain_, plot.bottom(), plot.top())};
}

void ChartView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Layers& kept = layers();
    paintGrid(p, kept.layout);
    paintRules(p, kept.layout);
    paintSeries(p, kept.layout);
    drawLabels(p, kept.over);
}

qreal ChartView::mapX(const Layout& l, double x) const {
    return mapLinear(x, model_.x, l.plot.left(), l.plot.right());
}

qreal ChartView::mapY(const Layout& l, double y) const {
    return mapLinear(y, yDomain_, l.plot.bottom(), l.plot.top());
}

// Grid lines lie under every mark: one across per value mark, one up per time mark.
void ChartView::paintGrid(QPainter& p, const Layout& l) const {
    const QRectF& plot = l.plot;
    p.setPen(QPen(design::Palette::divider().resolve(this), 1));
    for (double tick : l.valueTicks) {
        if (!yDomain_.contains(tick)) continue;
        const qreal y = mapY(l, tick);
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    for (double tick : l.timeTicks) {
        const qreal x = mapX(l, tick);
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
}

// The dashed reference lines (a limit, a threshold) across the plot, under the series.
void ChartView::paintRules(QPainter& p, const Layout& l) const {
    p.save();
    if (model_.clipped) p.setClipRect(l.plot);
    for (const auto& rule : model_.rules) {
        if (!std::isfinite(rule.value)) continue;
        if (!model_.clipped && !yDomain_.contains(rule.value)) continue;
        QPen pen(withOpacity(rule.color.resolve(this), rule.opacity), rule.width);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setDashPattern(dashInPenWidths(rule.dashOn, rule.dashOff, rule.width));
        p.setPen(pen);
        const qreal y = mapY(l, rule.value);
        p.drawLine(QPointF(l.plot.left(), y), QPointF(l.plot.right(), y));
    }
    p.restore();
}

void ChartView::paintSeries(QPainter& p, const Layout& l) const {
    p.save();
    if (model_.clipped) p.setClipRect(l.plot);
    for (const auto& series : model_.series) {
        for (const auto& run : runsOf(series.points)) {
            std::vector<ChartPoint> mapped;
            mapped.reserve(run.size());
            for (const auto& point : run) mapped.push_back({mapX(l, point.x), mapY(l, point.y)});
            paintRun(p, l, series, mapped);
        }
    }
    p.restore();
}

// One stretch of readings of a series: its area, its line and its point marks.
void ChartView::paintRun(QPainter& p, const Layout& l, const LineSeries& series,
                         const std::vector<ChartPoint>& mapped) const {
    const QColor color = series.color.resolve(this);
    const auto segments = series.smoothed ? monotoneCubic(mapped) : straightSegments(mapped);
    QPainterPath line(QPointF(mapped.front().x, mapped.front().y));
    appendSegments(line, segments);

    if (series.area && mapped.size() >= 2) {
        QPainterPath fill = line;
        const double zero = std::clamp(0.0, yDomain_.lower, yDomain_.upper);
        const qreal base = mapY(l, zero);
        fill.lineTo(mapped.back().x, base);
        fill.lineTo(mapped.front().x, base);
        fill.closeSubpath();
        QLinearGradient gradient(l.plot.topLeft(), l.plot.bottomLeft());
        gradient.setColorAt(0, withOpacity(color, series.area->topOpacity));
        gradient.setColorAt(1, withOpacity(color, series.area->bottomOpacity));
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawPath(fill);
    }
    if (mapped.size() >= 2) strokeLine(p, series, color, line, segments);
    // A reading alone between two breaks has no line to be part of; a dot shows it was seen.
    if (mapped.size() == 1 && series.points.size() > 1 && !series.pointArea) {
        const qreal d = std::max<qreal>(3, series.width * 1.5);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(mapped.front().x, mapped.front().y), d / 2, d / 2);
    }
    if (series.pointArea) {
        const qreal d = pointMarkDiameter(*series.pointArea);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (const auto& point : mapped) p.drawEllipse(QPointF(point.x, point.y), d / 2, d / 2);
    }
}

void ChartView::strokeLine(QPainter& p, const LineSeries& series, const QColor& color,
                           const QPainterPath& line,
                           const std::vector<CubicSegment>& segments) const {
    const bool round = series.roundCaps && !series.dash;
    QPen pen(color, series.width);
    pen.setCapStyle(round ? Qt::RoundCap : Qt::FlatCap);
    pen.setJoinStyle(round ? Qt::RoundJoin : Qt::MiterJoin);
    if (series.dash) {
        pen.setDashPattern(dashInPenWidths(series.dash->first, series.dash->second, series.width));
    }
    p.setBrush(Qt::NoBrush);
    if (series.dash || segments.size() <= kStrokeChunk) {
        p.setPen(pen);
        p.drawPath(line);
        return;
    }
    // Qt's stroker slows down sharply on one long path of many short pieces (a live line of 900
    // readings); short pieces with round ends look the same and draw several times faster.
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    for (std::size_t first = 0; first < segments.size(); first += kStrokeChunk) {
        const auto last = std::min(segments.size(), first + kStrokeChunk);
        QPainterPath chunk(QPointF(segments[first].from.x, segments[first].from.y));
        appendSegments(chunk, {segments.begin() + static_cast<std::ptrdiff_t>(first),
                               segments.begin() + static_cast<std::ptrdiff_t>(last)});
        p.drawPath(chunk);
    }
}

void ChartView::drawLabels(QPainter& p, const std::vector<Label>& labels) const {
    for (const auto& label : labels) {
        switch (label.kind) {
            case Label::Kind::tabular:
                if (label.backing.isValid()) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(label.backing);
                    p.drawRoundedRect(label.box.adjusted(-3, -1, 3, 1), 3, 3);
                }
                p.setPen(label.color);
                design::TabularText::draw(p, label.at, *label.font, label.text);
                break;
            case Label::Kind::exact:
                p.setPen(label.color);
                design::ExactText::draw(p, label.at, *label.font, label.text);
                break;
            case Label::Kind::swatch:
                p.setPen(Qt::NoPen);
                p.setBrush(label.color);
                p.drawEllipse(label.at, kLegendSwatch / 2, kLegendSwatch / 2);
                break;
        }
    }
}

// Whether a line of the model passes through `box`: each piece of a line (straight, or the
// monotone cubic, which keeps inside its ends' box) widened by half the line's width, and each
// lone reading's dot.
bool ChartView::linesCross(const Layout& l, const QRectF& box) const {
    for (const auto& series : model_.series) {
        const qreal pad = series.width / 2 + 1;
        for (const auto& run : runsOf(series.points)) {
            QPointF previous(mapX(l, run.front().x), mapY(l, run.front().y));
            if (run.size() == 1) {
                const qreal r = std::max<qreal>(3, series.width * 1.5) / 2 + 1;
                if (box.intersects(QRectF(previous - QPointF(r, r), QSizeF(2 * r, 2 * r))))
                    return true;
                continue;
            }
            for (std::size_t i = 1; i < run.size(); ++i) {
                const QPointF next(mapX(l, run[i].x), mapY(l, run[i].y));
                const QRectF piece =
                    QRectF(previous, next).normalized().adjusted(-pad, -pad, pad, pad);
                if (box.intersects(piece)) return true;
                previous = next;
            }
        }
    }
    return false;
}

// Rule annotations stand at the rule's trailing end, over the lines and outside the plot's clip:
// above the rule, as a reader looks for them, unless a line runs through that place (a level
// held at its limit runs just above the limit's rule); then below it; and where lines cross
// both, above it on a plate of the card's colour, which the text stays readable on.
void ChartView::placeAnnotations(const Layout& l, std::vector<Label>& out) const {
    const QColor muted = design::Palette::textMuted().resolve(this);
    const QFont& font = annotationFont();
    const qreal ascent = design::ExactText::ascent(font);
    const qreal descent = design::ExactText::descent(font);
    for (const auto& rule : model_.rules) {
        if (!rule.annotation || !yDomain_.contains(rule.value)) continue;
        const qreal textWidth = design::TabularText::width(font, *rule.annotation);
        const qreal y = mapY(l, rule.value);
        const qreal left = l.plot.right() - textWidth;
        const auto boxAt = [&](qreal baseline) {
            return QRectF(left, baseline - ascent, textWidth, ascent + descent);
        };
        const qreal above = y - kAnnotationGap - descent;
        const qreal below = y + kAnnotationGap + ascent;
        Label label{Label::Kind::tabular, QPointF(left, above), &font, *rule.annotation, muted};
        label.box = boxAt(above);
        if (linesCross(l, label.box)) {
            const QRectF under = boxAt(below);
            if (under.bottom() <= l.plot.bottom() && !linesCross(l, under)) {
                label.at.setY(below);
                label.box = under;
            } else {
                label.backing = design::Palette::card().resolve(this);
            }
        }
        out.push_back(std::move(label));
    }
}

// The value labels at the trailing edge, each centred on its grid line.
void ChartView::placeValueAxis(const Layout& l, std::vector<Label>& out) const {
    if (!model_.valueAxis) return;
    const QFont& font = labelFont(model_.valueAxis->fontPoints);
    const QColor faint = design::Palette::textFaint().resolve(this);
    const qreal middle = (design::ExactText::ascent(font) - design::ExactText::descent(font)) / 2;
    for (double tick : l.valueTicks) {
        if (!yDomain_.contains(tick)) continue;
        out.push_back({Label::Kind::tabular,
                       QPointF(l.plot.right() + kAxisGap, mapY(l, tick) + middle), &font,
                       valueLabel(model_, yDomain_, tick), faint});
    }
}

// The time labels under the plot: centred under their grid lines, kept inside the widget, and
// never over their neighbour (one that would be is left out).
void ChartView::placeTimeAxis(const Layout& l, std::vector<Label>& out) const {
    if (!model_.timeAxis || l.timeTicks.empty()) return;
    const QFont& font = labelFont(kTimeLabelPoints);
    const QColor faint = design::Palette::textFaint().resolve(this);
    const qreal baseline = l.plot.bottom() + kTimeLabelGap + design::ExactText::ascent(font);
    const double span = model_.x.span();
    qreal previousEnd = -1e9;
    for (double tick : l.timeTicks) {
        QString text = timeTickText(tick, span, locale_, zone_);
        const qreal textWidth = design::TabularText::width(font, text);
        const qreal room = std::max<qreal>(0.0, rect().width() - textWidth);
        const qreal left = std::clamp<qreal>(mapX(l, tick) - textWidth / 2, 0.0, room);
        if (left < previousEnd + 6) continue;
        out.push_back(
            {Label::Kind::tabular, QPointF(left, baseline), &font, std::move(text), faint});
        previousEnd = left + textWidth;
    }
}

// The named series' colours and names in a row under the plot.
void ChartView::placeLegend(const Layout& l, std::vector<Label>& out) const {
    if (!model_.legend) return;
    const QFont& font = legendFont();
    const QColor muted = design::Palette::textMuted().resolve(this);
    qreal x = l.legend.left();
    const qreal middle = l.legend.center().y();
    const qreal baseline =
        middle + (design::ExactText::ascent(font) - design::ExactText::descent(font)) / 2;
    for (const auto& series : model_.series) {
        if (series.name.isEmpty()) continue;
        out.push_back({Label::Kind::swatch,
                       QPointF(x + kLegendSwatch / 2, middle),
                       nullptr,
                       {},
                       series.color.resolve(this)});
        x += kLegendSwatch + 4;
        out.push_back({Label::Kind::exact, QPointF(x, baseline), &font, series.name, muted});
        x += design::ExactText::width(font, series.name) + 12;
    }
}

}  // namespace tw::dashboard
