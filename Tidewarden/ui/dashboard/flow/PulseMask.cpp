/*
 * Draws a soft gradient pulse on a curve, either by stroking it each time or from a mask that is
 * rasterised once. The constructor strokes the whole ribbon into an image and keeps each covered
 * pixel with its coverage and its place along the ribbon, sorted by that place. A paint then finds
 * its segment's pixels by binary search, shades them into a reused scratch image and copies that
 * to the painter. The paint does not test the painter's transform itself, so the caller asks
 * landsOnWholePixels first.
 */
#include "Tidewarden/ui/dashboard/flow/PulseMask.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tw::dashboard {
namespace {

// The tolerance absorbs rounding in the transform: 12.0000001 counts as whole, 12.25 does not.
bool whole(qreal v) {
    return std::abs(v - std::round(v)) < 1e-6;
}

}  // namespace

void strokeGradientSegment(QPainter& painter, const FlowCurve& curve,
                           const GradientSegment& segment, double width, const QColor& accent) {
    QLinearGradient gradient(curve.point(segment.from), curve.point(segment.to));
    // Nine stops evenly spaced over eight intervals, so stop 2 sits at 0.25. Each scales the
    // accent's own alpha, which keeps a translucent accent translucent.
    for (int k = 0; k <= 8; ++k) {
        QColor stop = accent;
        stop.setAlphaF(float(accent.alphaF() * segment.stops[k]));
        gradient.setColorAt(k / 8.0, stop);
    }
    QPen pen(QBrush(gradient), width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.strokePath(curve.segment(segment.from, segment.to), pen);
}

PulseMask::PulseMask(const FlowCurve& curve, double width, qreal dpr)
    : curve_(curve), width_(width), dpr_(dpr) {
    const QPainterPath path = curve.segment(0, 1);
    const double pad = width / 2 + 2;
    const QRectF box = path.boundingRect().adjusted(-pad, -pad, pad, pad);
    // Floor, not a plain cast, because the box can start below zero: -3.2 must become -4, while a
    // cast would give -3 and cut a column off.
    origin_ = QPoint(int(std::floor(box.left() * dpr)), int(std::floor(box.top() * dpr)));
    const QSize size(int(std::ceil(box.right() * dpr)) - origin_.x() + 1,
                     int(std::ceil(box.bottom() * dpr)) - origin_.y() + 1);

    // The coverage is the stroke a pulse is drawn with (butt caps, mitred joins), rasterised as
    // the painter rasterises it on screen.
    QImage stroke(size, QImage::Format_ARGB32_Premultiplied);
    stroke.setDevicePixelRatio(dpr);
    stroke.fill(Qt::transparent);
    {
        QPainter painter(&stroke);
        painter.setRenderHint(QPainter::Antialiasing);
        // The painter works in points here, so the origin is divided by the ratio to bring it to
        // the image's corner.
        painter.translate(-QPointF(origin_) / dpr);
        QPen pen(Qt::white, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.strokePath(path, pen);
    }

    const FlowCurve::Polyline line = curve.polyline();
    const double total = line.lengths.back();
    for (int y = 0; y < size.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(stroke.constScanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // The stroke is opaque white on transparent, so its alpha is the coverage alone.
            const int coverage = qAlpha(row[x]);
            if (coverage == 0) continue;
            // How far along the ribbon the pixel's centre lies: at the nearest point of the
            // polyline the stroke follows.
            const QPointF centre((origin_.x() + x + 0.5) / dpr, (origin_.y() + y + 0.5) / dpr);
            double best = std::numeric_limits<double>::max();
            double along = 0;
            for (int i = 1; i <= FlowCurve::kPieces; ++i) {
                const QPointF a = line.points[i - 1];
                const QPointF d = line.points[i] - a;
                const double length2 = QPointF::dotProduct(d, d);
                // Projects the centre onto this piece and clamps to its ends. A piece of zero
                // length takes its start point, which avoids dividing by zero.
                const double u =
                    length2 > 0 ? std::clamp(QPointF::dotProduct(centre - a, d) / length2, 0.0, 1.0)
                                : 0.0;
                const QPointF off = centre - (a + d * u);
                const double distance2 = QPointF::dotProduct(off, off);
                if (distance2 < best) {
                    best = distance2;
                    // Lengths are cumulative: between 10 and 14 with u at 0.25, the pixel lies at
                    // 11.
                    along = line.lengths[i - 1] + (line.lengths[i] - line.lengths[i - 1]) * u;
                }
            }
            pixels_.push_back({float(total > 0 ? along / total : 0), std::uint16_t(x),
                               std::uint16_t(y), std::uint8_t(coverage)});
        }
    }
    // Both binary searches in paint depend on this order.
    std::sort(pixels_.begin(), pixels_.end(),
              [](const Pixel& a, const Pixel& b) { return a.along < b.along; });
}

bool PulseMask::landsOnWholePixels(const QPainter& painter, qreal dpr) {
    const QTransform t = painter.deviceTransform();
    // Up to TxScale means no rotation or shear. The scale must equal the ratio and the offset be
    // whole, or the copied pixels would be resampled.
    return t.type() <= QTransform::TxScale && std::abs(t.m11() - dpr) < 1e-9 &&
           std::abs(t.m22() - dpr) < 1e-9 && whole(t.dx()) && whole(t.dy());
}

void PulseMask::paint(QPainter& painter, const GradientSegment& segment, const QColor& accent) {
    if (isNull() || segment.to <= segment.from) return;
    // A segment that reaches an end of the ribbon takes the stroke's edge there, fringe and all.
    const float lo = segment.from <= 0 ? -1.0f : float(segment.from);
    // Stored positions run from 0 to 1, so -1 and 2 take in everything at that end, including
    // pixels beyond the last point that were clamped to it.
    const float hi = segment.to >= 1 ? 2.0f : float(segment.to);
    const auto first = std::lower_bound(pixels_.begin(), pixels_.end(), lo,
                                        [](const Pixel& p, float v) { return p.along < v; });
    const auto last = std::upper_bound(first, pixels_.end(), hi,
                                       [](float v, const Pixel& p) { return v < p.along; });
    if (first == last) return;
    int left = std::numeric_limits<int>::max(), top = left, right = -1, bottom = -1;
    for (auto p = first; p != last; ++p) {
        left = std::min<int>(left, p->x);
        right = std::max<int>(right, p->x);
        top = std::min<int>(top, p->y);
        bottom = std::max<int>(bottom, p->y);
    }
    const int w = right - left + 1;
    const int h = bottom - top + 1;
    // Grows in each direction and never shrinks: after 40×10, a 20×30 pulse makes it 40×30.
    if (scratch_.width() < w || scratch_.height() < h) {
        scratch_ = QImage(std::max(w, scratch_.width()), std::max(h, scratch_.height()),
                          QImage::Format_ARGB32_Premultiplied);
    }
    scratch_.setDevicePixelRatio(dpr_);
    // Clears only the part used now. Older pixels may remain outside it, and the source rectangle
    // of the final draw leaves them out.
    for (int y = 0; y < h; ++y) std::memset(scratch_.scanLine(y), 0, std::size_t(w) * 4);

    // The linear gradient runs between the curve's points at the segment's ends, padded beyond
    // them, and is read at pixel centres, as the painter shades a gradient stroke.
    const QPointF a = curve_.point(segment.from) * dpr_ - QPointF(origin_);
    const QPointF d = curve_.point(segment.to) * dpr_ - QPointF(origin_) - a;
    const double length2 = QPointF::dotProduct(d, d);
    const QColor rgb = accent.toRgb();
    const double red = rgb.redF(), green = rgb.greenF(), blue = rgb.blueF();
    const double opacity = rgb.alphaF();
    for (auto p = first; p != last; ++p) {
        const QPointF centre(p->x + 0.5, p->y + 0.5);
        const double t =
            length2 > 0 ? std::clamp(QPointF::dotProduct(centre - a, d) / length2, 0.0, 1.0) : 0.0;
        const double at = t * 8;
        // With t at 0.3, `at` is 2.4, so the shade is 40% of the way from stop 2 to stop 3. At t =
        // 1 the cap keeps k at 7 and the result is exactly stop 8.
        const int k = std::min(int(at), 7);
        const double stop = segment.stops[k] + (segment.stops[k + 1] - segment.stops[k]) * (at - k);
        const double alpha = stop * opacity * p->coverage;  // 0…255
        if (alpha <= 0) continue;
        auto* row = reinterpret_cast<QRgb*>(scratch_.scanLine(p->y - top));
        // The image format is premultiplied, so each colour channel is scaled by alpha too. A stop
        // of 0.5, opacity 0.8 and coverage 255 give alpha 102, and full red is then stored as 102.
        row[p->x - left] = qRgba(int(std::lround(red * alpha)), int(std::lround(green * alpha)),
                                 int(std::lround(blue * alpha)), int(std::lround(alpha)));
    }
    painter.drawImage(QPointF(origin_.x() + left, origin_.y() + top) / dpr_, scratch_,
                      QRectF(0, 0, w, h));
}

}  // namespace tw::dashboard
