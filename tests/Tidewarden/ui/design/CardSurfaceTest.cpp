#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "DesignApp.hpp"
#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Palette.hpp"

namespace tw::design {
namespace {

// The surface over a grey ground, the way a widget paints it: a painter moved by whole points.
// `direct` nudges the painter's scale by a hair, which the surface cannot copy from a picture it
// drew before and so draws afresh.
QImage surface(const QWidget& widget, qreal dpr, QPointF at, bool direct) {
    QImage image(QSize(220, 160) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(QColor(0x80, 0x80, 0x80));
    QPainter p(&image);
    p.translate(at);
    if (direct) p.scale(1, 1 + 1e-9);
    cardSurface(p, &widget, QRectF(0, 0, 150, 90), 16);
    return image;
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

// The surface is copied from a picture drawn once per size and colours; the copy must land where
// the drawing would, at every pixel ratio, and follow the appearance instead of showing the
// colours it was first drawn in.
TEST(CardSurface, ACopiedSurfaceLooksLikeADrawnOne) {
    testing::designApp();
    QWidget widget;
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        setAppearance(&widget, appearance);
        for (qreal dpr : {1.0, 2.0, 1.5}) {
            for (QPointF at : {QPointF(20, 30), QPointF(7, 11)}) {
                const QImage drawn = surface(widget, dpr, at, true);
                const QImage first = surface(widget, dpr, at, false);
                const QImage again = surface(widget, dpr, at, false);
                // Antialiased edges composed in another order round a little differently.
                EXPECT_LE(largestDifference(drawn, first), 24)
                    << "ratio " << dpr << " at " << at.x() << "," << at.y();
                EXPECT_EQ(first, again) << "ratio " << dpr;
            }
        }
    }
}

// A plate remembers its appearance between repaints, so each change that can move it must reach
// the plate: its parent's appearance set and cleared, the application's choice, a new parent.
TEST(CardSurface, APlateFollowsEveryChangeOfItsAppearance) {
    testing::designApp();
    auto centre = [](CardPlate& plate) {
        const QImage image = plate.grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2).rgb();
    };
    const QRgb light = Palette::card().resolve(Appearance::light).rgb();
    const QRgb dark = Palette::card().resolve(Appearance::dark).rgb();
    ASSERT_NE(light, dark);

    auto& application = ApplicationAppearance::shared();
    const auto choice = application.choice();
    application.setChoice(Appearance::light);
    QWidget window, other;
    auto* plate = new CardPlate(16, &window);
    plate->resize(100, 60);
    EXPECT_EQ(centre(*plate), light);
    setAppearance(&window, Appearance::dark);
    EXPECT_EQ(centre(*plate), dark);
    setAppearance(&window, std::nullopt);
    EXPECT_EQ(centre(*plate), light);
    application.setChoice(Appearance::dark);
    EXPECT_EQ(centre(*plate), dark);
    setAppearance(&other, Appearance::light);
    plate->setParent(&other);
    EXPECT_EQ(centre(*plate), light);

    // Under a part with a style sheet of its own (as the popover's scroll area has), which keeps
    // the window's palette from reaching the plate.
    application.setChoice(Appearance::light);
    QWidget styledWindow;
    auto* styled = new QWidget(&styledWindow);
    styled->setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));
    auto* underStyle = new CardPlate(16, styled);
    underStyle->resize(100, 60);
    styledWindow.ensurePolished();
    EXPECT_EQ(centre(*underStyle), light);
    setAppearance(&styledWindow, Appearance::dark);
    EXPECT_EQ(centre(*underStyle), dark);
    application.setChoice(choice);
}

}  // namespace
}  // namespace tw::design
