#include "Tidewarden/ui/dashboard/charts/ChartView.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <span>

#include "Tidewarden/ui/dashboard/charts/ChartText.hpp"
#include "Tidewarden/ui/dashboard/charts/ChartTime.hpp"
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
    model_ = std::move(model);
    yDomain_ = resolvedYDomain(model_);
    setAccessibleName(model_.title);
    setAccessibleDescription(chartAccessibleSummary(model_));
    update();
}

void ChartView::setTimeZone(const QTimeZone& zone) {
    zone_ = zone;
    update();
}

void ChartView::setLocale(const QLocale& locale) {
    locale_ = locale;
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

QRectF ChartView::plotRect() const {
    return layout().plot;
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
    const Layout l = layout();
    const QRectF plot = l.plot;
    auto mapX = [&](double x) { return mapLinear(x, model_.x, plot.left(), plot.right()); };
    auto mapY = [&](double y) { return mapLinear(y, yDomain_, plot.bottom(), plot.top()); };

    // Grid lines first, under every mark.
    const QColor divider = design::Palette::divider().resolve(this);
    const QColor faint = design::Palette::textFaint().resolve(this);
    p.setPen(QPen(divider, 1));
    for (double tick : l.valueTicks) {
        if (!yDomain_.contains(tick)) continue;
        const qreal y = mapY(tick);
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    for (double tick : l.timeTicks) {
        const qreal x = mapX(tick);
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }

    p.save();
    if (model_.clipped) p.setClipRect(plot);

    for (const auto& rule : model_.rules) {
        if (!std::isfinite(rule.value)) continue;
        QPen pen(withOpacity(rule.color.resolve(this), rule.opacity), rule.width);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setDashPattern(dashInPenWidths(rule.dashOn, rule.dashOff, rule.width));
        p.setPen(pen);
        const qreal y = mapY(rule.value);
        if (!model_.clipped && !yDomain_.contains(rule.value)) continue;
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }

    const double zero = std::clamp(0.0, yDomain_.lower, yDomain_.upper);
    for (const auto& series : model_.series) {
        const QColor color = series.color.resolve(this);
        for (const auto& run : runsOf(series.points)) {
            std::vector<ChartPoint> mapped;
            mapped.reserve(run.size());
            for (const auto& point : run) mapped.push_back({mapX(point.x), mapY(point.y)});
            const auto segments =
                series.smoothed ? monotoneCubic(mapped) : straightSegments(mapped);
            QPainterPath line(QPointF(mapped.front().x, mapped.front().y));
            appendSegments(line, segments);

            if (series.area && mapped.size() >= 2) {
                QPainterPath fill = line;
                const qreal base = mapY(zero);
                fill.lineTo(mapped.back().x, base);
                fill.lineTo(mapped.front().x, base);
                fill.closeSubpath();
                QLinearGradient gradient(plot.topLeft(), plot.bottomLeft());
                gradient.setColorAt(0, withOpacity(color, series.area->topOpacity));
                gradient.setColorAt(1, withOpacity(color, series.area->bottomOpacity));
                p.setPen(Qt::NoPen);
                p.setBrush(gradient);
                p.drawPath(fill);
            }
            if (mapped.size() >= 2) {
                QPen pen(color, series.width);
                pen.setCapStyle(series.roundCaps && !series.dash ? Qt::RoundCap : Qt::FlatCap);
                pen.setJoinStyle(series.roundCaps && !series.dash ? Qt::RoundJoin : Qt::MiterJoin);
                if (series.dash) {
                    pen.setDashPattern(
                        dashInPenWidths(series.dash->first, series.dash->second, series.width));
                }
                p.setBrush(Qt::NoBrush);
                if (series.dash || segments.size() <= kStrokeChunk) {
                    p.setPen(pen);
                    p.drawPath(line);
                } else {
                    // Qt's stroker slows down sharply on one long path of many short pieces
                    // (a live line of 900 readings); short pieces with round ends look the same
                    // and draw several times faster.
                    pen.setCapStyle(Qt::RoundCap);
                    pen.setJoinStyle(Qt::RoundJoin);
                    p.setPen(pen);
                    for (std::size_t first = 0; first < segments.size(); first += kStrokeChunk) {
                        const auto last = std::min(segments.size(), first + kStrokeChunk);
                        QPainterPath chunk(QPointF(segments[first].from.x, segments[first].from.y));
                        appendSegments(chunk,
                                       {segments.begin() + static_cast<std::ptrdiff_t>(first),
                                        segments.begin() + static_cast<std::ptrdiff_t>(last)});
                        p.drawPath(chunk);
                    }
                }
            }
            if (series.pointArea) {
                const qreal d = pointMarkDiameter(*series.pointArea);
                p.setPen(Qt::NoPen);
                p.setBrush(color);
                for (const auto& point : mapped) {
                    p.drawEllipse(QPointF(point.x, point.y), d / 2, d / 2);
                }
            }
        }
    }
    p.restore();

    // Rule annotations stand above the plot's clip, at the rule's trailing end.
    const QColor muted = design::Palette::textMuted().resolve(this);
    for (const auto& rule : model_.rules) {
        if (!rule.annotation || !yDomain_.contains(rule.value)) continue;
        const QFont& font = annotationFont();
        const qreal textWidth = design::TabularText::width(font, *rule.annotation);
        const qreal baseline = mapY(rule.value) - kAnnotationGap - design::ExactText::descent(font);
        p.setPen(muted);
        design::TabularText::draw(p, QPointF(plot.right() - textWidth, baseline), font,
                                  *rule.annotation);
    }

    if (model_.valueAxis) {
        const QFont& font = labelFont(model_.valueAxis->fontPoints);
        p.setPen(faint);
        const qreal middle =
            (design::ExactText::ascent(font) - design::ExactText::descent(font)) / 2;
        for (double tick : l.valueTicks) {
            if (!yDomain_.contains(tick)) continue;
            design::TabularText::draw(p, QPointF(plot.right() + kAxisGap, mapY(tick) + middle),
                                      font, valueLabel(model_, yDomain_, tick));
        }
    }

    if (model_.timeAxis && !l.timeTicks.empty()) {
        const QFont& font = labelFont(kTimeLabelPoints);
        p.setPen(faint);
        const qreal baseline = plot.bottom() + kTimeLabelGap + design::ExactText::ascent(font);
        const double span = model_.x.span();
        qreal previousEnd = -1e9;
        for (double tick : l.timeTicks) {
            const QString text = timeTickText(tick, span, locale_, zone_);
            const qreal textWidth = design::TabularText::width(font, text);
            // Centred under its grid line, kept inside the widget, never over its neighbour.
            const qreal room = std::max<qreal>(0.0, rect().width() - textWidth);
            const qreal left = std::clamp<qreal>(mapX(tick) - textWidth / 2, 0.0, room);
            if (left < previousEnd + 6) continue;
            design::TabularText::draw(p, QPointF(left, baseline), font, text);
            previousEnd = left + textWidth;
        }
    }

    if (model_.legend) {
        const QFont& font = legendFont();
        qreal x = l.legend.left();
        const qreal middle = l.legend.center().y();
        for (const auto& series : model_.series) {
            if (series.name.isEmpty()) continue;
            p.setPen(Qt::NoPen);
            p.setBrush(series.color.resolve(this));
            p.drawEllipse(QPointF(x + kLegendSwatch / 2, middle), kLegendSwatch / 2,
                          kLegendSwatch / 2);
            x += kLegendSwatch + 4;
            p.setPen(muted);
            const qreal baseline =
                middle + (design::ExactText::ascent(font) - design::ExactText::descent(font)) / 2;
            design::ExactText::draw(p, QPointF(x, baseline), font, series.name);
            x += design::ExactText::width(font, series.name) + 12;
        }
    }
}

}  // namespace tw::dashboard
