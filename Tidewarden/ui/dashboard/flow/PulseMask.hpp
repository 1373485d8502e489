#pragma once

// The pixels of one settled ribbon, each with how much of it the ribbon's stroke covers and how
// far along the ribbon it lies, so that a frame shades its pulses straight into a small image
// instead of stroking a nine-stop gradient along the curve: the stroker, the rasteriser and a new
// gradient table for every pulse of every frame were most of what a running picture cost.
//
// A pulse drawn from the mask is the gradient segment `strokeGradientSegment` draws: the same
// stroke (the whole ribbon's, cut where the segment starts and ends along the ribbon), the same
// linear shading between the curve's points at the segment's two ends. Where the segment is cut
// inside the ribbon its shading is already nil, so the cut needs no soft edge; where it reaches an
// end of the ribbon the stroke's own edge is the one drawn.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <cstdint>
#include <vector>

#include "Tidewarden/ui/dashboard/flow/FlowPlan.hpp"

class QPainter;

namespace tw::dashboard {

// Strokes the gradient segment along `curve` at `width`: a soft streak in `accent`, shaded by a
// linear gradient between the curve's points at the segment's ends.
void strokeGradientSegment(QPainter& painter, const FlowCurve& curve,
                           const GradientSegment& segment, double width, const QColor& accent);

class PulseMask {
  public:
    PulseMask() = default;
    // The ribbon `curve` stroked at `width` points with butt caps, on pixels of `dpr` device
    // pixels a point.
    PulseMask(const FlowCurve& curve, double width, qreal dpr);

    bool isNull() const { return dpr_ == 0; }
    bool fits(const FlowCurve& curve, double width, qreal dpr) const {
        return dpr_ == dpr && width_ == width && curve_ == curve;
    }

    // Draws the pulse `segment` in `accent` where strokeGradientSegment would draw it. The painter
    // paints the picture's own points onto whole device pixels (see `landsOnWholePixels`).
    void paint(QPainter& painter, const GradientSegment& segment, const QColor& accent);

    // Whether images placed on whole device pixels of the picture (at `dpr` device pixels a point)
    // land on whole pixels of the painter's device: only then is a copy the same picture as a
    // stroke.
    static bool landsOnWholePixels(const QPainter& painter, qreal dpr);

  private:
    struct Pixel {
        float along = 0;  // fraction of the ribbon's length at the nearest point of its curve
        std::uint16_t x = 0, y = 0;  // device pixels from `origin_`
        std::uint8_t coverage = 0;
    };

    FlowCurve curve_;
    double width_ = 0;
    qreal dpr_ = 0;
    QPoint origin_;              // device pixels of the picture
    std::vector<Pixel> pixels_;  // sorted by `along`
    QImage scratch_;             // where one pulse is shaded before it is drawn
};

}  // namespace tw::dashboard
