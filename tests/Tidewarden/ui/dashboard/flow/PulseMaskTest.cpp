#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "../../design/DesignApp.hpp"
#include "Tidewarden/ui/dashboard/flow/PulseMask.hpp"

namespace tw::dashboard {
namespace {

struct Ribbon {
    const char* name;
    bool compact;
    FlowRoute route;
    double batteryLeft;
    double share;
};

// The ribbons the picture draws: straight along the top row, the S of a charging battery, the
// battery feeding the Mac from the left; hair-thin and full.
const Ribbon kRibbons[] = {
    {"compact charger to Mac, thin", true, {FlowNode::charger, FlowNode::mac}, 0, 0},
    {"compact charger to battery, full", true, {FlowNode::charger, FlowNode::battery}, 0, 1},
    {"full battery to Mac, full", false, {FlowNode::battery, FlowNode::mac}, 1, 1},
    {"full charger to battery, thin", false, {FlowNode::charger, FlowNode::battery}, 0, 0.3},
};

// Pulse centres: entering at the start (cut there), inside, and leaving at the end (cut there).
const double kCentres[] = {-0.15, 0.05, 0.31, 0.5, 0.77, 0.95, 1.12};

struct Drawn {
    QImage image;
    long alpha = 0;  // the sum of the alpha channel: how much was drawn
};

Drawn draw(const std::function<void(QPainter&)>& paint, QSize size, qreal dpr) {
    Drawn drawn{QImage(size * dpr, QImage::Format_ARGB32_Premultiplied)};
    drawn.image.setDevicePixelRatio(dpr);
    drawn.image.fill(Qt::transparent);
    QPainter painter(&drawn.image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(3, 2);  // as a widget inside its window paints
    paint(painter);
    painter.end();
    for (int y = 0; y < drawn.image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(drawn.image.constScanLine(y));
        for (int x = 0; x < drawn.image.width(); ++x) drawn.alpha += qAlpha(row[x]);
    }
    return drawn;
}

int largestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            largest = std::max({largest, std::abs(qRed(ra[x]) - qRed(rb[x])),
                                std::abs(qGreen(ra[x]) - qGreen(rb[x])),
                                std::abs(qBlue(ra[x]) - qBlue(rb[x])),
                                std::abs(qAlpha(ra[x]) - qAlpha(rb[x]))});
        }
    }
    return largest;
}

// A pulse shaded from the mask is the gradient stroke it replaces, wherever it runs along
// the ribbon, cut at either end or not, at one and two device pixels a point.
TEST(PulseMaskTest, DrawsWhatTheGradientStrokeDraws) {
    design::testing::designApp();
    const QColor accent = QColor::fromRgb(0x0A, 0x84, 0xFF);
    for (const auto& ribbon : kRibbons) {
        const auto geometry =
            FlowGeometry::make(ribbon.compact, ribbon.compact ? 320 : 760,
                               flowPictureHeight(ribbon.compact), ribbon.batteryLeft);
        const auto curve = FlowCurve::of(ribbon.route, geometry);
        const double width = ribbonWidth(ribbon.share, ribbon.compact);
        const QSize size(int(geometry.width) + 6, int(geometry.height) + 4);
        for (qreal dpr : {1.0, 2.0}) {
            PulseMask mask(curve, width, dpr);
            for (double c : kCentres) {
                const auto segment =
                    gradientSegment(std::max(c - 0.2, 0.0), std::min(c + 0.2, 1.0), c, 0.7);
                ASSERT_TRUE(segment);
                SCOPED_TRACE(::testing::Message()
                             << ribbon.name << ", " << dpr << "x, centre " << c);
                const auto stroked = draw(
                    [&](QPainter& p) { strokeGradientSegment(p, curve, *segment, width, accent); },
                    size, dpr);
                const auto shaded = draw(
                    [&](QPainter& p) {
                        ASSERT_TRUE(PulseMask::landsOnWholePixels(p, dpr));
                        mask.paint(p, *segment, accent);
                    },
                    size, dpr);
                ASSERT_GT(stroked.alpha, 0);
                // The streak has all but faded where the segment is cut inside the ribbon: there
                // the stroke's soft cut and the mask's sharp one differ by a few levels at most.
                EXPECT_LE(largestDifference(stroked.image, shaded.image), 10);
                EXPECT_NEAR(double(shaded.alpha) / stroked.alpha, 1.0, 0.01);
            }
        }
    }
}

TEST(PulseMaskTest, KeepsToTheRibbonItWasMadeFor) {
    const auto geometry = FlowGeometry::make(true, 320, 104, 0);
    const auto curve = FlowCurve::of({FlowNode::charger, FlowNode::battery}, geometry);
    const PulseMask mask(curve, 7, 2);
    EXPECT_TRUE(mask.fits(curve, 7, 2));
    EXPECT_FALSE(mask.fits(curve, 7.5, 2));
    EXPECT_FALSE(mask.fits(curve, 7, 1));
    EXPECT_FALSE(mask.fits(FlowCurve::of({FlowNode::charger, FlowNode::battery},
                                         FlowGeometry::make(true, 320, 104, 0.5)),
                           7, 2));
    EXPECT_TRUE(PulseMask().isNull());
}

// Only a painter that puts the picture's whole pixels on whole pixels of its device may copy.
TEST(PulseMaskTest, CopiesOnlyOntoWholePixels) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    QPainter painter(&image);
    EXPECT_TRUE(PulseMask::landsOnWholePixels(painter, 2));
    EXPECT_FALSE(PulseMask::landsOnWholePixels(painter, 1));
    painter.translate(0.5, 0);  // one device pixel
    EXPECT_TRUE(PulseMask::landsOnWholePixels(painter, 2));
    painter.translate(0.25, 0);  // half of one
    EXPECT_FALSE(PulseMask::landsOnWholePixels(painter, 2));
    painter.resetTransform();
    painter.scale(1.5, 1.5);
    EXPECT_FALSE(PulseMask::landsOnWholePixels(painter, 2));
}

}  // namespace
}  // namespace tw::dashboard
