/*
 * Works out the power-flow picture as plain values: node places and texts, curves between nodes,
 * and the strokes of one frame. A battery snapshot becomes a reading, which supplies the node
 * texts, while the ribbon targets go through the plan function, which builds each band from its
 * base, glow and pulses. Positions along a ribbon are fractions of its length, and the curve code
 * turns such a fraction range into a drawable path. The only state touched is the caller's clock,
 * advanced once per planned frame.
 */
#include "Tidewarden/ui/dashboard/flow/FlowPlan.hpp"

#include <algorithm>
#include <cmath>

#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/present/ShownLevel.hpp"

namespace tw::dashboard {
namespace {

constexpr int kCurvePieces = FlowCurve::kPieces;

QString watts(double value) {
    return QString::fromStdString(present::formatNumber("%.1f W", value));
}

bool touches(const std::vector<FlowRibbon>& ribbons, FlowNode node) {
    return std::any_of(ribbons.begin(), ribbons.end(),
                       [node](const FlowRibbon& r) { return r.from == node || r.to == node; });
}

}  // namespace

FlowGeometry FlowGeometry::make(bool compact, double width, double height, double batteryLeft) {
    return compact ? FlowGeometry{width, height, 100, 36, batteryLeft}
                   : FlowGeometry{width, height, 150, 46, batteryLeft};
}

QPointF nodeCenter(FlowNode node, const FlowGeometry& g) {
    const double chargerX = g.nodeWidth / 2 + 2;
    const double macX = g.width - g.nodeWidth / 2 - 2;
    const double topY = g.nodeHeight / 2 + 2;
    switch (node) {
        case FlowNode::charger:
            return {chargerX, topY};
        case FlowNode::mac:
            return {macX, topY};
        case FlowNode::battery:
            // Slides the battery between the two upper nodes' columns: with centres at 52 and 348,
            // a batteryLeft of 0.5 puts it at 200.
            return {macX + (chargerX - macX) * g.batteryLeft, g.height - g.nodeHeight / 2 - 2};
    }
    return {};
}

double ribbonWidth(double share, bool compact) {
    return compact ? share * 6 + 4 : share * 8 + 5;
}

FlowCurve FlowCurve::of(FlowRoute route, const FlowGeometry& geometry) {
    const double inset = geometry.nodeWidth / 2 - 6;
    const QPointF start = nodeCenter(route.from, geometry) + QPointF(inset, 0);
    const QPointF end = nodeCenter(route.to, geometry) - QPointF(inset, 0);
    // Each control point keeps its own end's height, which makes the ends horizontal. At 0.55 of
    // the span the control points overlap slightly: ends at 96 and 304 put them at 210.4 and
    // 189.6.
    const double d = 0.55 * (end.x() - start.x());
    return {start, {start.x() + d, start.y()}, {end.x() - d, end.y()}, end};
}

QPointF FlowCurve::point(double t) const {
    const double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

QPainterPath FlowCurve::whole() const {
    QPainterPath path(p0);
    path.cubicTo(p1, p2, p3);
    return path;
}

// Samples at even steps of the curve parameter, which are not even steps of distance. The running
// lengths make up for that, and since they never decrease, part() can search them by bisection.
FlowCurve::Polyline FlowCurve::polyline() const {
    Polyline line;
    line.lengths[0] = 0;
    for (int i = 0; i <= kCurvePieces; ++i) {
        line.points[i] = point(double(i) / kCurvePieces);
        if (i > 0) {
            const QPointF step = line.points[i] - line.points[i - 1];
            line.lengths[i] = line.lengths[i - 1] + std::hypot(step.x(), step.y());
        }
    }
    return line;
}

QPolygonF FlowCurve::Polyline::part(double from, double to) const {
    const double total = lengths.back();
    from = std::clamp(from, 0.0, 1.0);
    // Using the already clamped start as lower bound keeps the clamp valid and turns a reversed
    // range into a zero-length part.
    to = std::clamp(to, from, 1.0);
    auto at = [&](double fraction) {
        const double target = fraction * total;
        auto it = std::lower_bound(lengths.begin(), lengths.end(), target);
        // The index names the end point of the piece holding the target, so it must be at least 1
        // for the i - 1 reads. Fraction 0 finds index 0 and is raised to 1; a search running past
        // the last point falls back to it.
        const auto i = std::clamp<std::ptrdiff_t>(it - lengths.begin(), 1, kCurvePieces);
        const double piece = lengths[i] - lengths[i - 1];
        // A piece of no length, as when both curve ends coincide, would otherwise divide zero by
        // zero.
        const double k = piece > 0 ? (target - lengths[i - 1]) / piece : 0;
        return std::pair{points[i - 1] + (points[i] - points[i - 1]) * k, i};
    };
    const auto [start, first] = at(from);
    const auto [end, last] = at(to);
    QPolygonF part;
    part.reserve(int(last - first) + 2);
    part << start;
    // Adds the corners strictly between the two pieces' ends: a start in piece 3 and an end in
    // piece 5 add points 3 and 4. When both lie in one piece, only the two cut ends remain.
    for (auto i = first; i < last; ++i) part << points[i];
    part << end;
    return part;
}

QPainterPath FlowCurve::segment(double from, double to) const {
    const QPolygonF part = polyline().part(from, to);
    QPainterPath path(part.front());
    for (qsizetype i = 1; i < part.size(); ++i) path.lineTo(part[i]);
    return path;
}

NodeFace nodeFace(FlowNode node, const FlowReading& reading, const std::vector<FlowRibbon>& ribbons,
                  bool compact) {
    NodeFace face;
    face.active = touches(ribbons, node);
    const double b = reading.flow.batteryW;
    switch (node) {
        case FlowNode::charger:
            face.symbol = reading.pluggedIn ? "powerplug.fill" : "powerplug";
            face.label = QStringLiteral("Charger");
            face.value = !reading.pluggedIn ? QStringLiteral("Unplugged")
                         : reading.bypassed ? QStringLiteral("Bypassed")
                                            : watts(reading.flow.adapterInW);
            break;
        case FlowNode::mac:
            face.symbol = "laptopcomputer";
            face.label = QStringLiteral("MacBook");
            face.value = watts(reading.flow.systemLoadW);
            break;
        case FlowNode::battery:
            face.symbol =
                b >= kMinimumRibbonWatts ? "battery.100percent.bolt" : "battery.75percent";
            face.label =
                compact || !reading.batteryPercent
                    ? QStringLiteral("Battery")
                    : QStringLiteral("Battery · ") +
                          QString::fromStdString(present::percentText(*reading.batteryPercent));
            // The same threshold decides whether a battery ribbon exists, so "Idle" agrees with a
            // picture that has none. Otherwise the sign is written separately and the size
            // formatted without it: -4.5 gives a true minus sign and "4.5 W".
            if (std::abs(b) < kMinimumRibbonWatts)
                face.value = QStringLiteral("Idle");
            else
                face.value =
                    (b > 0 ? QStringLiteral("+") : QString(QChar(0x2212))) + watts(std::abs(b));
            break;
    }
    return face;
}

std::optional<FlowReading> flowReading(const std::optional<core::BatterySnapshot>& snapshot,
                                       const std::optional<core::ChargeDecision>& decision,
                                       const core::ChargeSettings& effectiveSettings) {
    if (!snapshot) return std::nullopt;
    FlowReading reading;
    reading.flow = core::PowerFlow(*snapshot);
    reading.pluggedIn = snapshot->isPluggedIn;
    reading.bypassed = snapshot->isPluggedIn && decision && !decision->adapterEnabled;
    reading.batteryPercent = present::shownLevel(snapshot, effectiveSettings)->whole;
    return reading;
}

// The battery's direction goes into the word and its size into the number, so -12 W is read as
// "battery discharging 12 watts".
QString flowAccessibilityLabel(const core::PowerFlow& flow) {
    return QString::fromStdString(
        present::formatNumber("Live current: charger %.0f watts, ", flow.adapterInW) +
        present::formatNumber("Mac uses %.0f watts, ", flow.systemLoadW) + "battery " +
        (flow.batteryW >= 0 ? "charging" : "discharging") +
        present::formatNumber(" %.0f watts", std::abs(flow.batteryW)));
}

std::optional<GradientSegment> gradientSegment(double from, double to, double centre, double peak) {
    // Also rejects ranges that end before they start, which callers produce when a pulse lies
    // wholly beyond the reveal.
    if (to - from <= 0.001) return std::nullopt;
    GradientSegment segment{from, to, centre, peak, {}};
    for (int k = 0; k <= 8; ++k) {
        const double p = from + (to - from) * k / 8.0;
        // Opacity falls with the square of the closeness to the centre: with peak 0.7, a stop 0.1
        // away gets 0.7 × 0.5² = 0.175. It depends on the centre and not on the range, so a streak
        // cut by the reveal or a ribbon end is clipped, not squeezed.
        const double fall = 1 - std::min(std::abs(p - centre) / 0.2, 1.0);
        segment.stops[k] = peak * fall * fall;
    }
    return segment;
}

BandPlan bandPlan(FlowRoute route, const FlowClock::Band& band, double reveal, bool compact) {
    BandPlan plan;
    plan.route = route;
    plan.width = ribbonWidth(band.share, compact);
    plan.layerOpacity = band.presence;
    plan.baseTo = reveal < 1 ? reveal : 1;
    if (reveal < 1) {
        // The glow holds 0.7 until the reveal reaches 0.75, then fades linearly to nothing at 1,
        // so dropping it there causes no jump. At a reveal of 0.9 the peak is 0.28.
        const double peak = 0.7 * std::min(4 * (1 - reveal), 1.0);
        plan.glow = gradientSegment(std::max(reveal - 0.2, 0.0), reveal, reveal, peak);
    }
    for (double offset : {0.0, 0.5}) {
        const double q = band.phase + offset - std::floor(band.phase + offset);
        // Maps the cycle to centres from -0.2 to 1.2, one streak radius beyond either end, so a
        // pulse is out of sight when its phase wraps. Phase 0.7 gives centres 0.78 and, for the
        // offset of 0.5, 0.08.
        const double c = 1.4 * q - 0.2;
        // Cutting at the reveal keeps a pulse from running ahead of the base drawn so far.
        if (auto pulse = gradientSegment(std::max(c - 0.2, 0.0), std::min(c + 0.2, reveal), c, 0.7))
            plan.pulses.push_back(*pulse);
    }
    return plan;
}

RibbonPlan ribbonPlan(const FlowTargets& targets, bool pluggedIn, bool bypassed, bool compact,
                      FlowClock* clock, double now) {
    RibbonPlan plan;
    plan.bypassLine = pluggedIn && bypassed;
    if (clock) {
        // Must come before the bands are read: it adds new routes, eases the shares and drops
        // faded ones. Bands are then taken from the clock, not the targets, so a route that has
        // lost its target is still drawn while it fades.
        clock->advance(now, targets);
        for (const auto& route : kFlowRouteOrder) {
            auto band = clock->bands().find(route);
            if (band != clock->bands().end())
                plan.bands.push_back(bandPlan(route, band->second, clock->reveal(), compact));
        }
        return plan;
    }
    // Without a clock the target shares are used at once, with no easing, and the bands stay
    // empty.
    for (const auto& route : kFlowRouteOrder) {
        auto target = targets.find(route);
        if (target != targets.end())
            plan.ribbons.push_back({route, ribbonWidth(target->second, compact)});
    }
    return plan;
}

}  // namespace tw::dashboard
