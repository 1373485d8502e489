#pragma once

// Everything the power-flow picture works out before it paints: where the three nodes sit, what
// each says, the curves between them, and for one frame which strokes each ribbon band needs
// (the base cut at the reveal, the reveal's glow, two pulses with their nine gradient stops).
// The widget only paints what these functions return, so every number is tested without one.

#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QString>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Tidewarden/ui/dashboard/flow/PowerFlowModel.hpp"
#include "core/charge/ChargeDecision.hpp"
#include "core/charge/ChargeSettings.hpp"

namespace tw::dashboard {

struct FlowGeometry {
    double width = 0;
    double height = 0;
    double nodeWidth = 0;
    double nodeHeight = 0;
    double batteryLeft = 0;  // 0 under the Mac, 1 under the charger

    bool operator==(const FlowGeometry&) const = default;

    static FlowGeometry make(bool compact, double width, double height, double batteryLeft);
};

// The picture's fixed height; its width is the parent's.
inline double flowPictureHeight(bool compact) {
    return compact ? 104 : 136;
}

QPointF nodeCenter(FlowNode node, const FlowGeometry& geometry);

// Stroke width of a ribbon of thickness `share` (0…1).
double ribbonWidth(double share, bool compact);

// The cubic curve of one route: it leaves the source node and enters the destination
// horizontally, 6 points inside their facing ends.
struct FlowCurve {
    QPointF p0, p1, p2, p3;

    // Straight pieces the curve is cut into wherever a part of it is measured by its length:
    // enough that the cut curve cannot be told from the true one at 2× pixels.
    static constexpr int kPieces = 48;
    struct Polyline {
        std::array<QPointF, kPieces + 1> points;
        std::array<double, kPieces + 1> lengths;  // from the start to each point

        // The part from the fraction `from` to `to` of the length: its two ends and the corners
        // between them.
        QPolygonF part(double from, double to) const;
    };

    static FlowCurve of(FlowRoute route, const FlowGeometry& geometry);
    // The point at curve parameter t (0…1).
    QPointF point(double t) const;
    // The part of the curve from the fraction `from` to `to` of its length, as a polyline.
    QPainterPath segment(double from, double to) const;
    QPainterPath whole() const;
    Polyline polyline() const;

    bool operator==(const FlowCurve&) const = default;
};

// What one node shows.
struct NodeFace {
    std::string symbol;
    QString label;
    QString value;
    bool active = false;
    bool operator==(const NodeFace&) const = default;
};

struct FlowReading {
    core::PowerFlow flow;
    bool pluggedIn = false;
    bool bypassed = false;  // plugged in, but the adapter is switched off
    std::optional<int> batteryPercent;
    bool operator==(const FlowReading&) const = default;
};

// What the picture shows of the engine's latest values; none before the first battery reading.
// The adapter counts as bypassed only while plugged in and the latest decision switches it off.
std::optional<FlowReading> flowReading(const std::optional<core::BatterySnapshot>& snapshot,
                                       const std::optional<core::ChargeDecision>& decision,
                                       const core::ChargeSettings& effectiveSettings);

NodeFace nodeFace(FlowNode node, const FlowReading& reading, const std::vector<FlowRibbon>& ribbons,
                  bool compact);

// The whole picture's description for assistive technologies.
QString flowAccessibilityLabel(const core::PowerFlow& flow);

// One soft streak along a ribbon: strongest at `centre`, gone 0.2 of the ribbon away from it.
struct GradientSegment {
    double from = 0;
    double to = 0;
    double centre = 0;
    double peak = 0;
    std::array<double, 9> stops{};  // opacity at from + (to − from) × k/8

    bool operator==(const GradientSegment&) const = default;
};

// Builds the segment, or none when it is 0.001 of the ribbon or shorter.
std::optional<GradientSegment> gradientSegment(double from, double to, double centre, double peak);

// One animated ribbon band as it is drawn this frame.
struct BandPlan {
    FlowRoute route;
    double width = 0;
    double layerOpacity = 1;  // the band's presence
    double baseTo = 0;        // the base covers 0…baseTo of the ribbon
    std::optional<GradientSegment> glow;
    std::vector<GradientSegment> pulses;  // offset 0 first, then 0.5; empty ones left out
};

struct StaticRibbon {
    FlowRoute route;
    double width = 0;
};

struct RibbonPlan {
    bool bypassLine = false;
    std::vector<BandPlan> bands;        // animated frame
    std::vector<StaticRibbon> ribbons;  // static picture
};

BandPlan bandPlan(FlowRoute route, const FlowClock::Band& band, double reveal, bool compact);

// The plan of one frame. With a clock it advances the clock to `now` and plans its bands
// (fading ones included); without one it plans the static ribbons and reads no time.
RibbonPlan ribbonPlan(const FlowTargets& targets, bool pluggedIn, bool bypassed, bool compact,
                      FlowClock* clock, double now);

}  // namespace tw::dashboard
