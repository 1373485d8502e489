/*
 * Checks that symbol names lead to glyphs the icon font really has, and that those glyphs are
 * painted in the right colour. The name list is compared with the symbol table in both directions,
 * so a symbol taken up or dropped by the views needs a change in both places. The drawing cases
 * paint into transparent images and judge the pixels by their alpha, which lets them tell ink from
 * background without reference pictures. An unknown name must draw nothing, both through the
 * painter call and through the widget.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <map>
#include <string_view>

#include "DesignApp.hpp"
#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"

namespace tw::design {
namespace {

// Every system symbol the application's views name.
constexpr std::string_view kSymbolsTheViewsUse[] = {
    "applelogo",
    "arrow.down",
    "arrow.down.circle",
    "arrow.down.circle.fill",
    "arrow.down.to.line",
    "arrow.turn.down.right",
    "arrow.up",
    "arrow.up.to.line",
    "arrow.uturn.backward.circle",
    "battery.100percent.bolt",
    "battery.25percent",
    "battery.75percent",
    "bell",
    "bell.badge",
    "bolt",
    "bolt.batteryblock",
    "bolt.batteryblock.fill",
    "bolt.fill",
    "bolt.horizontal.circle",
    "calendar.badge.clock",
    "chart.line.uptrend.xyaxis",
    "chart.xyaxis.line",
    "checkmark",
    "checkmark.circle.fill",
    "checkmark.seal.fill",
    "chevron.down",
    "chevron.left",
    "chevron.right",
    "chevron.up",
    "circle",
    "circle.lefthalf.filled",
    "clock.arrow.circlepath",
    "clock.fill",
    "cup.and.saucer",
    "cup.and.saucer.fill",
    "desktopcomputer",
    "dial.medium",
    "dial.medium.fill",
    "ellipsis",
    "exclamationmark.circle.fill",
    "exclamationmark.triangle.fill",
    "figure.walk",
    "flame",
    "flame.fill",
    "gauge.with.dots.needle.67percent",
    "gearshape",
    "gearshape.2",
    "hand.raised.fill",
    "heart.fill",
    "heart.text.square",
    "info.circle",
    "info.circle.fill",
    "laptopcomputer",
    "leaf",
    "leaf.fill",
    "light.beacon.max",
    "lock.shield",
    "macwindow",
    "magnifyingglass",
    "menubar.rectangle",
    "minus.circle",
    "moon",
    "moon.zzz",
    "moon.zzz.fill",
    "paintpalette",
    "pause",
    "pause.circle",
    "pause.fill",
    "play.fill",
    "plus",
    "point.3.connected.trianglepath.dotted",
    "power",
    "powerplug",
    "powerplug.fill",
    "questionmark.circle",
    "sailboat",
    "sailboat.fill",
    "slider.horizontal.3",
    "square.grid.2x2",
    "square.on.square",
    "thermometer.medium",
    "thermometer.sun",
    "thermometer.sun.fill",
    "trash",
    "wrench.adjustable",
    "wrench.and.screwdriver",
    "wrench.and.screwdriver.fill",
    "xmark",
};

TEST(SymbolIcon, EverySymbolTheViewsUseIsAGlyphOfTheSymbolFont) {
    testing::designApp();
    const QFont font = SymbolIcon::font(16);
    // QFontInfo tells which family was really matched, while QFont::family() would only repeat the
    // one asked for. Without this stop, a substitute font would make every glyph check below
    // meaningless.
    ASSERT_EQ(QFontInfo(font).family(), QStringLiteral("Material Icons"))
        << "the symbol font is not registered";
    // A raw font is one physical font with no fallback to others, so supportsCharacter() answers
    // for the symbol font alone.
    const QRawFont raw = QRawFont::fromFont(font);
    ASSERT_TRUE(raw.isValid());
    for (std::string_view name : kSymbolsTheViewsUse) {
        auto glyph = SymbolIcon::glyph(name);
        // Ends the test at the first unknown name, since the next line reads the optional's value.
        ASSERT_TRUE(glyph.has_value()) << "no symbol for \"" << name << "\"";
        EXPECT_TRUE(raw.supportsCharacter(QChar(*glyph)))
            << "\"" << name << "\" maps to a code point the font lacks";
    }
    // And the table holds no names the views never ask for.
    for (const auto& entry : SymbolIcon::table()) {
        EXPECT_NE(
            std::find(std::begin(kSymbolsTheViewsUse), std::end(kSymbolsTheViewsUse), entry.name),
            std::end(kSymbolsTheViewsUse))
            << entry.name;
    }
}

// How many pixels of `image` are mostly opaque.
int inked(const QImage& image) {
    // Counting from half opacity leaves out the faint edge pixels of antialiasing.
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 128;
    }
    return count;
}

// Paints one symbol at size 20 into a 40 by 40 image, which leaves clear space around the glyph.
QImage drawn(std::string_view name) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    SymbolIcon::draw(p, QRectF(0, 0, 40, 40), name, 20, QColor(0x0485F7));
    return image;
}

TEST(SymbolIcon, DrawsAKnownSymbolInItsColourAndNothingForAnUnknownName) {
    testing::designApp();
    QImage bolt = drawn("bolt.fill");
    EXPECT_GT(inked(bolt), 40);
    // Pixel (20, 20) is the middle of the image, where the bolt is solid. The mask drops the alpha
    // byte, so only red, green and blue are compared.
    EXPECT_EQ(QColor(bolt.pixel(20, 20)).rgb() & 0xFFFFFF, QColor(0x0485F7).rgb() & 0xFFFFFF);
    // Two names must give two pictures; a font's box for missing glyphs would look the same for
    // both.
    EXPECT_NE(drawn("bolt.fill"), drawn("gearshape"));

    // One letter short of a real name: the lookup takes whole names and no prefixes.
    EXPECT_FALSE(SymbolIcon::glyph("bolt.fil").has_value());
    EXPECT_FALSE(SymbolIcon::glyph("").has_value());
    EXPECT_EQ(inked(drawn("no.such.symbol")), 0);
}

// The most common colour among the inked pixels of a rendered widget.
QRgb inkColour(QWidget& widget) {
    // Only DrawChildren is passed, so the window background is not painted and cannot be counted
    // as ink.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Fully opaque pixels only: blended edge pixels would add shades that are not the
            // symbol's colour.
            if (qAlpha(image.pixel(x, y)) == 255) ++counts[image.pixel(x, y)];
        }
    }
    // Stays 0 when nothing opaque was drawn. A counted colour has alpha 255, so 0 cannot be
    // mistaken for one.
    QRgb best = 0;
    int most = 0;
    for (auto [rgb, n] : counts) {
        if (n > most) best = rgb, most = n;
    }
    return best;
}

// The appearance is set on the window and never on the view, so the view has to find it through
// its parent. One view is rendered under both appearances, which would show a colour kept from the
// first. The window owns the view and deletes it.
TEST(SymbolIcon, AViewResolvesItsColourInTheAppearanceItIsDrawnIn) {
    testing::designApp();
    const Color colour(0x12A150, 0x45D483);
    QWidget window;
    auto* view = new SymbolView("heart.fill", 24, colour, &window);
    // No layout sizes the view, so it is given its own hint before it is rendered.
    view->resize(view->sizeHint());
    EXPECT_GE(view->sizeHint().width(), 24);

    setAppearance(&window, Appearance::light);
    EXPECT_EQ(inkColour(*view), colour.light().rgb());
    setAppearance(&window, Appearance::dark);
    EXPECT_EQ(inkColour(*view), colour.dark().rgb());
    view->setSymbol("no.such.symbol");
    EXPECT_EQ(inkColour(*view), 0u);
}

}  // namespace
}  // namespace tw::design
